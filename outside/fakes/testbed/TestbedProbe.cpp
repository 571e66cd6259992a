#include "TestbedProbe.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace qel::testbed {

Probe::Probe(Testbed& bed, int node, const std::string& name, const std::vector<std::string>& argv)
    : out_(bed.nodeDir(node) + "/" + name + ".out") {
  pid_ = bed.run(node, argv, out_, &in_);
}

Probe::~Probe() {
  if (in_ >= 0) ::close(in_);
}

void Probe::cmd(const std::string& line) {
  std::string l = line + "\n";
  if (in_ < 0 || ::write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
    throw std::runtime_error("probe " + out_ + ": command not written: " + line);
}

std::string Probe::await(const std::vector<std::string>& parts, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream f(out_);
    std::string line;
    size_t n = 0;
    while (std::getline(f, line)) {
      // A last line without its new-line is still being written.
      if (f.eof()) break;
      if (n++ < seen_) continue;
      bool all = true;
      for (const auto& p : parts) all &= line.find(p) != std::string::npos;
      if (all) {
        seen_ = n;
        return line;
      }
    }
    if (std::chrono::steady_clock::now() >= end) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string Probe::output() const {
  std::ifstream f(out_);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace qel::testbed
