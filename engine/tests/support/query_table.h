// An unqualified query table for model tests: a descriptor with the given
// fixed and block columns, an out message that answers it, and the answer
// read back from the externalized data vector.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "dvect/qeldvect_outmsg.h"
#include "memory/QelPart.h"
#include "structure/QelStructure.h"
#include "support/outmsg_reader.h"

namespace modeltest {

class QueryTable {
 public:
  QueryTable(std::initializer_list<unsigned> fixed, std::initializer_list<unsigned> block,
             unsigned scope = 0x80000001) {
    words.push_back(24 + 8 * static_cast<unsigned>(fixed.size()) + 4 * static_cast<unsigned>(block.size()));
    words.push_back(1);           // table id
    words.push_back(scope);
    words.push_back(0);
    words.push_back(static_cast<unsigned>(fixed.size()));
    for (unsigned c : fixed) {
      words.push_back(c);
      words.push_back(0);
    }
    words.push_back(static_cast<unsigned>(block.size()));
    for (unsigned c : block) words.push_back(c);
    msg = std::make_unique<QelDataVector::OutMsg>(nullptr, nullptr, QelStructure::current, nullptr, 0, 0);
    table = msg->addTable(reinterpret_cast<const QelDataVector::TableDescriptor*>(words.data()), nullptr, 1);
  }
  // The answer as a reader sees it.
  outmsg_test::ReadVector read() {
    std::vector<unsigned int> out(msg->getExternalizedSize(0) / 4);
    msg->externalize(out.data(), 0, 0, 0);
    return outmsg_test::readBack(out.data(), out.size() * 4);
  }

  // The out message's partition: its own unless one is current.
  std::unique_ptr<QelPart::Request> request{QelPart::Request::getCurrent() ? nullptr
                                                                           : std::make_unique<QelPart::Request>()};
  std::vector<unsigned int> words;
  std::unique_ptr<QelDataVector::OutMsg> msg;
  QelDataVector::OutMsg::Table* table = nullptr;
};

}  // namespace modeltest
