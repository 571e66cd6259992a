// The configuration layer's work item on the engine's input messages: an
// administration work item's interpreter context, whose input message takes
// the rows and tables of the response and becomes the master of every part
// message, so that what a part reports lands in the work item's response.
//
// Preprocessing a part builds its input message on the work item's request
// partition (a structure part with the Structure dictionary and the factory
// of structure procedures, so that its global procedures are read; a
// schedule part with the Schedule dictionary and no factory) and checks the
// part's data vector with a fresh context. Running a part and evaluating the
// structure belong to the interpreters, which derive from this class.
//
// Layering: a configuration work item reports through the p-code execution
// context of its work item (pcode/) and hands structure parts the factory of
// structure procedures (structure/, in the source only): the calls up from
// config/.
#pragma once

#include <memory>
#include <vector>

#include "config/qelcfg.h"
#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_context.h"

// A part's preprocessed input message over the part's data. It owns the
// message until the work item adopts it.
class QelConfig::PartInpMsg : public QelConfig::PartMessage {
 public:
  PartInpMsg(PartData* pData, QelDataVector::InpMsg* pInpMsg) : PartMessage(pData), iv_pInpMsg(pInpMsg) {}
  ~PartInpMsg() override { delete iv_pInpMsg; }

  // The message, or null once adopted.
  QelDataVector::InpMsg* getInpMsg() const { return iv_pInpMsg; }
  // Gives the message up.
  QelDataVector::InpMsg* release() {
    QelDataVector::InpMsg* p = iv_pInpMsg;
    iv_pInpMsg = nullptr;
    return p;
  }

 private:
  QelDataVector::InpMsg* iv_pInpMsg;
};

class QelConfig::ContextWorkItem : public QelConfig::WorkItem {
 public:
  // The work item of pContext, whose input message is the work item's.
  explicit ContextWorkItem(QelPCode::Interpreter::Context* pContext) : iv_pContext(pContext) {}
  // Drops the adopted part messages' hold on their data.
  ~ContextWorkItem() override;
  ContextWorkItem(const ContextWorkItem&) = delete;
  ContextWorkItem& operator=(const ContextWorkItem&) = delete;

  void setRetCode(QelDataVector::RetCode uRetCode, QelDataVector::RetCodeReason nReason,
                  const char* szDetails) override;
  void raiseRetCode(unsigned int uRetCode) override { iv_pContext->setRetCode(uRetCode, 0); }
  unsigned int getRetCode() const override { return iv_pContext->getRetCode(); }
  // The read response table in the work item's response, with its row.
  void addReadResponseTable(const ReadResponse& row) override;
  // The part's input message (a PartInpMsg), preprocessed with a fresh
  // context; null when its data vector was rejected.
  PartMessage* preprocessPart(int nPartType, PartData* pData, const char* szPartId) override;

  QelPCode::Interpreter::Context* getContext() const { return iv_pContext; }
  QelDataVector::InpMsg* getInpMsg() const { return iv_pContext->getInpMsg(); }

 protected:
  // The factory that makes the global procedures of a part of the type: the
  // structure procedures' for a structure part, none for a schedule part
  // (its global procedures are refused).
  virtual QelDataVector::InpMsg::Procedure::Factory* getProcedureFactory(int nPartType);
  // A fresh context to preprocess a part of the type with.
  virtual std::unique_ptr<QelPCode::Interpreter::Context> newPreprocessingContext(int nPartType);
  // Makes the part's message a slave of the work item's input message, which
  // deletes it at its end; the data stays held until this work item ends.
  void adoptPartMessage(PartMessage* pMessage);

 private:
  QelPCode::Interpreter::Context* iv_pContext;
  std::vector<std::unique_ptr<PartMessage>> iv_adopted;
};
