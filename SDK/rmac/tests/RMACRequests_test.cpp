// The request families in all four execution forms against the stand-in:
// the entry point each form calls with its arguments in order, answers
// through callbacks, responses and groups, events of a registration, and
// what bad answers leave (codes, error blocks, no leaks).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "RMACCallbacks.h"
#include "RMACChangeRequests.h"
#include "RMACEventRequests.h"
#include "RMACExceptions.h"
#include "RMACQueryRequests.h"
#include "RMACResponses.h"
#include "RMACSessionV1.h"
#include "RMACTrace.h"
#include "RMACUtilsV1.h"
#include "qz_mc_rmac.h"

namespace {

// The log of entry points called since the last reset, one call per line with its arguments.
std::string calls() { return mc_test_rmac_calls(); }

// Gives each test a session over a fresh two-node file and, afterwards, checks that no response is
// left alive. Objects declared in a test body are destroyed before TearDown runs, so what they
// hold must be released by then.
class RMACRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    mc_test_reset();
    RMACTrace::initializeRMACTrace();
    char tmpl[] = "/tmp/rmacnodesXXXXXX";
    // mkstemp replaces the X's in tmpl with the name it chose and creates the file. The descriptor
    // is closed at once because the nodes are written by path.
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    file = tmpl;
    writeNodes("n1 1 0x11 1 node1\nn2 2 0x22 0 node2 - node2.lan\n");
    // The node file is in place before the session is created and before the handle of "n1" is
    // looked up.
    mc_test_set_node_file(file.c_str());
    session = std::make_unique<RMACSessionV1>(0, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
    ASSERT_TRUE(mc_test_node_handle("n1", &n1));
  }
  void TearDown() override {
    // The session goes first, so that whatever it still holds is released before the live
    // responses are counted.
    session.reset();
    mc_test_reset();
    EXPECT_EQ(0, mc_test_live_responses());
    unlink(file.c_str());
  }
  void writeNodes(const std::string& text) { qel::testsupport::writeFile(file, text); }

  // Runs a request made by make in the four forms and checks that each form
  // called its entry point "<prefix>_<form>_<n>" with args.
  template <typename Cb, typename Rsp>
  void allForms(const std::function<RMACRequestRootV1*()>& make, const std::string& prefix, const std::string& n,
                const std::string& args) {
    // The forms cross two choices: submitted directly or through a command group, answered to a
    // callback or into a response object.
    RMACSessionV1& s = *session;
    for (const char* form : {"bc", "bp", "ac", "ap"}) {
      SCOPED_TRACE(prefix + "_" + form);
      // Each form gets a new request, so no error or answer of the previous form can be mistaken
      // for its own. The object make returns is owned here.
      std::unique_ptr<RMACRequestRootV1> req(make());
      Cb cb;
      Rsp rsp;
      // The log keeps growing, so its length before the form marks where this form's lines begin.
      const std::string before = calls();
      std::string f = form;
      if (f == "bc") {
        s.submitRequest(req.get(), &cb);
        // The answer to a callback is delivered while dispatching; a response object, in the next
        // branch, is filled when submitRequest returns.
        s.dispatchAndReturn();
      } else if (f == "bp") {
        s.submitRequest(req.get(), &rsp);
        EXPECT_TRUE(rsp.haveResponse());
      } else {
        SessionCommandGroup_t g = s.startCommandGroup(MC_CMD_GRP_OPTS_NONE);
        if (f == "ac") {
          s.submitRequest(g, req.get(), &cb);
          // Tells whether the group as a whole completed; the request's own answer goes to cb.
          RMACCompletionCallbackV1 done;
          s.sendCommandGroup(g, &done);
          s.dispatchAndReturn();
          EXPECT_FALSE(done.haveErrorCode());
        } else {
          s.submitRequest(g, req.get(), &rsp);
          s.sendAndWaitOnCommandGroup(g);
          EXPECT_TRUE(rsp.haveResponse());
        }
        // Both group forms give their handle back here, after the group has finished.
        s.cancelCommandGroup(g);
      }
      // The streamed error code shows up in the output if the check fails.
      EXPECT_FALSE(req->haveError()) << req->getErrorCode();
      std::string added = calls().substr(before.size());
      std::string want = prefix + "_" + f + "_" + n + (args.empty() ? "" : " " + args);
      // The added newlines tie the match to the start of a log line, including the first. The end
      // is left open, so args may be just the beginning of what was logged. For "mc_qdef_sd", "bc"
      // and "1" the wanted line begins with "mc_qdef_sd_bc_1 ".
      EXPECT_NE(std::string::npos, ("\n" + added).find("\n" + want)) << added;
    }
  }

  std::string file;
  // Held by pointer so that SetUp can create it after the node file and TearDown can destroy it
  // before the final count.
  std::unique_ptr<RMACSessionV1> session;
  qz_resource_handle_t n1{};
};

// Writes a handle the way the log does: the header and the four id words in hexadecimal. Five
// words of eight digits need 47 characters, well within the buffer.
std::string H(const qz_resource_handle_t& h) {
  char b[96];
  snprintf(b, sizeof b, "H(%x:%x.%x.%x.%x)", h.qz_header, h.qz_id.qz_id[0], h.qz_id.qz_id[1], h.qz_id.qz_id[2],
           h.qz_id.qz_id[3]);
  return b;
}

// The request interfaces take char* even for texts they just read. Literals passed through here
// must not be written to.
char* S(const char* s) { return const_cast<char*>(s); }

// Counts each call, but records flags just for answers that really are event responses.
class CountingEventCb : public RMACEventCallbackV1 {
 public:
  int events = 0;
  std::vector<uint32_t> flags;
  int handleCallback(RMACResponseBaseV1* r) override {
    ++events;
    if (auto* e = dynamic_cast<RMACEventResponseV1*>(r)) flags.push_back(e->getEvent()->mc_event_flags);
    return 0;
  }
};

TEST_F(RMACRequests, EventRegistrationsInEveryForm) {
  CountingEventCb events;
  RMACClassEventCallbackV1 classEvents;
  char* attrs[] = {S("NodeList"), S("NodeIDs")};
  allForms<RMACEventRegCallbackV1, RMACRegistrationResponseV1>(
      [&] {
        return new RMACEventRegSelectRequestV1(MC_REG_OPTS_IMMED_EVAL, S("Vantor.PeerNode"), nullptr, attrs, 2,
                                               S("ConfigChanged != 0"), nullptr, &events);
      },
      "mc_reg_event_select", "2",
      "2 \"Vantor.PeerNode\" null [\"NodeList\",\"NodeIDs\"] \"ConfigChanged != 0\" null stub cookie");
  allForms<RMACEventRegCallbackV1, RMACRegistrationResponseV1>(
      [&] {
        return new RMACEventRegHandleRequestV1(0, n1, nullptr, 0, S("ConfigChanged != 0"), S("x"), &events);
      },
      "mc_reg_event_handle", "2", "0 " + H(n1) + " null/0 \"ConfigChanged != 0\" \"x\" stub cookie");
  allForms<RMACEventRegCallbackV1, RMACRegistrationResponseV1>(
      [&] { return new RMACEventRegClassRequestV1(4, S("Vantor.PeerDomain"), nullptr, 0, S("OpState > 1"), nullptr, &classEvents); },
      "mc_reg_class_event", "1", "4 \"Vantor.PeerDomain\" null/0 \"OpState > 1\" null stub cookie");
  // Three kinds of registration in four forms. They outlive the requests and callbacks that
  // allForms destroyed, since a registration lasts until it is ended.
  EXPECT_EQ(12u, mc_test_rmac_registrations());
  EXPECT_EQ(0, events.events);  // nothing changed yet

  // The thirteenth registration, made outside allForms so that its id can be read from the answer
  // and ended below.
  RMACEventRegSelectRequestV1 sel(0, S("Vantor.PeerNode"), nullptr, nullptr, 0, S("ConfigChanged != 0"), nullptr,
                                  &events);
  EXPECT_TRUE(sel.usingSelect());
  EXPECT_FALSE(sel.usingResourceHandle() || sel.isClassRegistration());
  EXPECT_FALSE(sel.haveRegCallback());
  RMACRegistrationResponseV1 answer;
  session->submitRequest(&sel, &answer);
  EXPECT_FALSE(sel.haveRegCallback());  // the answer went to a response object
  // Submitting the request also ties the event callback to the session.
  EXPECT_EQ(session.get(), events.getSession());
  ASSERT_TRUE(answer.haveResponse());
  mc_registration_id_t id = answer.getRegistration()->mc_reg_id;

  // Editing the fixture raises events on the event callback, whatever form
  // registered: the select registrations of both forms and the handle ones.
  writeNodes("n1 1 0x11 1 node1 node1.lan\nn2 2 0x22 0 node2 - node2.lan\nn3 3 0x33 1 node3\n");
  session->dispatchAndReturn();
  // The edit changes n1 and adds n3. The five select registrations see both, the four handle
  // registrations see n1 alone: 5 * 2 + 4 = 14. The class registrations report to classEvents and
  // are not counted.
  EXPECT_EQ(5 * 2 + 4, events.events);
  // The new node n3 is announced once to each select registration.
  EXPECT_EQ(std::count(events.flags.begin(), events.flags.end(), uint32_t(MC_EVENT_ASSIGN_NEW_RESOURCE)), 5);

  RMACUnregEventRequestV1 unreg(id);
  RMACUnregEventResponseV1 gone;
  session->submitRequest(&unreg, &gone);
  EXPECT_FALSE(unreg.haveError());
  // Thirteen less the one just ended.
  EXPECT_EQ(12u, mc_test_rmac_registrations());
  // Each form ends one of the first four registrations (ids 0x30001 on).
  mc_registration_id_t next = 0x30001;
  // The function runs once per form, so next++ goes through 0x30001 to 0x30004. The log writes ids
  // in decimal, 196609 to 196612, and "1966" is the beginning they share.
  allForms<RMACUnregEventCallbackV1, RMACUnregEventResponseV1>([&] { return new RMACUnregEventRequestV1(next++); },
                                                                "mc_unreg_event", "1", "1966");
  EXPECT_EQ(8u, mc_test_rmac_registrations());

  RMACEventRegSelectRequestV1 viaCallback(0, S("Vantor.PeerNode"), nullptr, nullptr, 0, S("ConfigChanged != 0"),
                                          nullptr, &events);
  RMACEventRegCallbackV1 regCb;
  session->submitRequest(&viaCallback, &regCb);
  // Checked before dispatching, while the answer is still to come.
  EXPECT_TRUE(viaCallback.haveRegCallback());
  // Delivers the pending answer while the request and its callback still exist; both are locals of
  // this test.
  session->dispatchAndReturn();
}

TEST_F(RMACRequests, UnknownRegistrationAndDroppedSessionGiveTheCodeAndTheErrorBlock) {
  // No registration was made in this test, so the id cannot match one.
  RMACUnregEventRequestV1 unreg(0x7777);
  RMACUnregEventResponseV1 rsp;
  session->submitRequest(&unreg, &rsp);
  EXPECT_EQ(MC_EINVAL, unreg.getErrorCode());
  ASSERT_NE(nullptr, unreg.getErrorBlock());
  // The failure is kept in the request, as code and error block; the response object stays empty.
  EXPECT_FALSE(rsp.haveResponse());

  mc_sess_hndl_t h = 0;
  session->getHandle(&h);
  // Ends the session behind the RMACSessionV1 object, which still holds its handle and notices the
  // loss on the next call.
  mc_test_drop_session(h);
  RMACOfflineRequestV1 off(&n1, MC_OFFLINE_OPTS_NONE, nullptr);
  RMACOfflineResponseV1 offRsp;
  session->submitRequest(&off, &offRsp);
  EXPECT_EQ(MC_ESESSION, off.getErrorCode());
  EXPECT_NE(nullptr, off.getErrorBlock());
  // Processing a request that failed on submission is harmless and gives 0.
  EXPECT_EQ(0, off.processResponse());
  RMACOfflineCallbackV1 cb;
  RMACOfflineRequestV1 again(&n1, MC_OFFLINE_OPTS_NONE, nullptr);
  session->submitRequest(&again, &cb);
  // In the callback form the error is already in the request when submitRequest returns, with no
  // dispatching.
  EXPECT_TRUE(again.haveError());
  // There is no request that could carry the error here, so starting a group reports it by
  // throwing.
  EXPECT_THROW(session->startCommandGroup(MC_CMD_GRP_OPTS_NONE), RMACOperErrorV1);
}

TEST_F(RMACRequests, DefinitionQueriesInEveryForm) {
  char* names[] = {S("NodeList"), S("IsQuorumNode")};
  allForms<RMACQdefResClassCallbackV1, RMACQdefResClassResponseV1>(
      [] { return new RMACQdefResClassRequestV1(nullptr, MC_QDEF_OPTS_NODSCRP); }, "mc_qdef_resource_class", "1",
      "1 null");
  allForms<RMACQdefPAttrCallbackV1, RMACQdefPAttrResponseV1>(
      [&] { return new RMACQdefPAttrRequestV1(S("Vantor.PeerNode"), 0, 1, names, 2); }, "mc_qdef_p_attribute", "1",
      "0 \"Vantor.PeerNode\" 1 [\"NodeList\",\"IsQuorumNode\"]");
  // With a count of 0 the names are dropped although the array is not null; the log shows null/0.
  allForms<RMACQdefDAttrCallbackV1, RMACQdefDAttrResponseV1>(
      [&] { return new RMACQdefDAttrRequestV1(S("Vantor.PeerNode"), 1, 0, names, 0); }, "mc_qdef_d_attribute", "1",
      "1 \"Vantor.PeerNode\" 0 null/0");
  // The usage constant appears in the log as its number, 6 here and 11 for the valid values below.
  allForms<RMACQdefSDCallbackV1, RMACQdefSDResponseV1>(
      [&] { return new RMACQdefSDRequestV1(S("Vantor.PeerDomain"), 0, MC_SD_USAGE_CLASS_ACTION_INPUT, names, 1); },
      "mc_qdef_sd", "1", "0 \"Vantor.PeerDomain\" 6 [\"NodeList\"]");
  allForms<RMACQdefVVCallbackV1, RMACQdefVVResponseV1>(
      [&] { return new RMACQdefVVRequestV1(S("Vantor.PeerDomain"), 0, MC_VV_USAGE_RESET_ARG, nullptr, 0); },
      "mc_qdef_valid_values", "1", "0 \"Vantor.PeerDomain\" 11 null/0");
  allForms<RMACQdefActionCallbackV1, RMACQdefActionResponseV1>(
      [&] { return new RMACQdefActionRequestV1(S("Vantor.PeerDomain"), 0, 1, nullptr, 0); }, "mc_qdef_actions", "1",
      "0 \"Vantor.PeerDomain\" 1 null/0");

  // The names are copies: the caller's may change at once.
  char mutableName[] = "NodeList";
  char* asked[] = {mutableName};
  RMACQdefPAttrRequestV1 q(S("Vantor.PeerNode"), 0, 0, asked, 1);
  mutableName[0] = 'X';
  RMACQdefPAttrResponseV1 rsp;
  session->submitRequest(&q, &rsp);
  ASSERT_EQ(1u, rsp.getUint32());
  // Submitted after the change to mutableName, the request still asks for the old name. A request
  // that kept the pointer would have asked for "XodeList".
  EXPECT_STREQ("NodeList", rsp.getResp()->mc_at_name);
  EXPECT_EQ(0, rsp.getResp()->mc_error.mc_errnum);
  char* copy = q.getClassName();
  EXPECT_STREQ("Vantor.PeerNode", copy);
  // getClassName hands out a copy made for the caller, who frees it.
  free(copy);
  // This query accepts a null class and gives null back, while the other definition query on the
  // next line throws from its constructor.
  EXPECT_EQ(nullptr, RMACQdefResClassRequestV1(nullptr, 0).getClassName());
  EXPECT_THROW(RMACQdefSDRequestV1(nullptr, 0, 0, nullptr, 0), RMACNoClassNameV1);
}

TEST_F(RMACRequests, EnumerationAndAttributeQueriesInEveryForm) {
  allForms<RMACEnumerateResourcesCallbackV1, RMACEnumerateResourcesResponseV1>(
      [] { return new RMACEnumerateResourcesRequestV1(S("Vantor.PeerNode")); }, "mc_enumerate_resources", "1",
      "\"Vantor.PeerNode\" null");
  char* names[] = {S("NodeNames")};
  // The same request class serves two entry points: built from a handle it calls the handle form,
  // built from a class name and a select string the select form.
  allForms<RMACQueryResourcesCallbackV1, RMACQueryResourcesResponseV1>(
      [&] { return new RMACQueryPersistentResAttrsRequestV1(n1, nullptr, 0); }, "mc_query_p_handle", "1",
      H(n1) + " null/0");
  allForms<RMACQueryResourcesCallbackV1, RMACQueryResourcesResponseV1>(
      [&] { return new RMACQueryPersistentResAttrsRequestV1(S("Vantor.PeerNode"), S("x>1"), names, 1); },
      "mc_query_p_select", "1", "\"Vantor.PeerNode\" \"x>1\" [\"NodeNames\"]");
  allForms<RMACQueryResourcesCallbackV1, RMACQueryResourcesResponseV1>(
      [&] { return new RMACQueryDynamicResAttrsRequestV1(n1, names, 1); }, "mc_query_d_handle", "1",
      H(n1) + " [\"NodeNames\"]");
  // The first null in the log is the absent select string, the second the absent name list with
  // its count.
  allForms<RMACQueryResourcesCallbackV1, RMACQueryResourcesResponseV1>(
      [&] { return new RMACQueryDynamicResAttrsRequestV1(S("Vantor.PeerNode"), nullptr, 0); }, "mc_query_d_select",
      "1", "\"Vantor.PeerNode\" null null/0");
  allForms<RMACQueryResourceClassCallbackV1, RMACQueryResourceClassResponseV1>(
      [&] { return new RMACQueryPersistentClassAttrsRequestV1(S("Vantor.PeerDomain"), names, 1); }, "mc_class_query_p",
      "1", "\"Vantor.PeerDomain\" [\"NodeNames\"]");
  allForms<RMACQueryResourceClassCallbackV1, RMACQueryResourceClassResponseV1>(
      [&] { return new RMACQueryDynamicClassAttrsRequestV1(S("Vantor.PeerDomain"), nullptr, 0); }, "mc_class_query_d",
      "1", "\"Vantor.PeerDomain\" null/0");

  // The node table's load: every node with its four attributes, a null name kept.
  char* four[] = {S("NodeList"), S("NodeIDs"), S("NodeNames"), S("IsQuorumNode")};
  // This constructor takes no select string, so every node of the class is returned.
  RMACQueryPersistentResAttrsRequestV1 load(S("Vantor.PeerNode"), four, 4);
  RMACQueryResourcesResponseV1 table;
  session->submitRequest(&load, &table);
  ASSERT_EQ(2u, table.getUint32());
  const mc_query_rsp_t& second = table.getResourceQuery()[1];
  ASSERT_EQ(4u, second.mc_attr_count);
  // The second node's line in the file reads "node2 - node2.lan". The dash becomes a null entry
  // that keeps its place, so the last name stays at index 2.
  EXPECT_EQ(nullptr, second.mc_attrs[2].mc_at_value.ptr_array->elements[1].ptr_char);
  EXPECT_STREQ("node2.lan", second.mc_attrs[2].mc_at_value.ptr_array->elements[2].ptr_char);

  // An unknown handle answers with the record's error.
  qz_resource_handle_t unknown{0x21, {{1, 2, 3, 4}}};
  RMACQueryPersistentResAttrsRequestV1 byHandle(unknown, nullptr, 0);
  RMACQueryResourcesResponseV1 none;
  session->submitRequest(&byHandle, &none);
  // Two levels of error are kept apart: the call itself succeeded, and the failure sits in the
  // returned record, where setErrorInfo finds it.
  EXPECT_FALSE(byHandle.haveError());
  EXPECT_EQ(1u, none.setErrorInfo());

  qz_resource_handle_t out{};
  // A request built from a class name has no handle to give; the one built from a handle returns
  // it unchanged.
  EXPECT_FALSE(load.getResourceHandle(&out));
  EXPECT_TRUE(byHandle.getResourceHandle(&out));
  EXPECT_EQ(0, memcmp(&out, &unknown, sizeof out));
  char** got = nullptr;
  // Without names the count is 0 and the pointer is set to null, so there is nothing to free.
  EXPECT_EQ(0u, byHandle.getReturnInformation(&got));
  EXPECT_EQ(nullptr, got);
  ASSERT_EQ(4u, load.getReturnInformation(&got));
  EXPECT_STREQ("IsQuorumNode", got[3]);
  // The texts are freed with free() and the array with delete[]; the two must not be mixed up.
  for (int i = 0; i < 4; ++i) free(got[i]);
  delete[] got;
  EXPECT_THROW(RMACQueryPersistentResAttrsRequestV1(nullptr, nullptr, 0), RMACNoClassNameV1);
  // A select string alone is not enough, since it applies to the resources of a class.
  EXPECT_THROW(RMACEnumerateResourcesRequestV1(nullptr, S("x")), RMACNoClassNameV1);
}

TEST_F(RMACRequests, ChangeRequestsInEveryFormWithTheirArgumentOrders) {
  // The count of 3 comes with a null array, so 0 is passed on; otherwise the callee would read
  // attributes that do not exist.
  allForms<RMACDefineResourceCallbackV1, RMACDefineResourceResponseV1>(
      [] { return new RMACDefineResourceRequestV1(S("Vantor.Disk"), nullptr, 3, nullptr); }, "mc_define_resource",
      "1", "\"Vantor.Disk\" attrs(null/0) 0 sd(null)");
  allForms<RMACUndefineResourceCallbackV1, RMACUndefineResourceResponseV1>(
      [&] { return new RMACUndefineResourceRequestV1(&n1, nullptr); }, "mc_undefine_resource", "1",
      H(n1) + " sd(null)");
  // The null entry must keep its position in the list that reaches the entry point.
  char* nodes[] = {S("node1"), nullptr, S("node2")};
  allForms<RMACClassActionCallbackV1, RMACClassActionResponseV1>(
      [&] {
        // The trailing arguments are a count followed by type and value pairs. One pair, QZ_UINT32
        // with 7, becomes the structure logged as sd(1:u7).
        return new RMACInvokeClassActionRequestV1(S("Vantor.PeerDomain"), S("InformCritRsrc"), nodes, 3, 1u,
                                                  QZ_UINT32, 7);
      },
      "mc_invoke_class_action", "2",
      "\"Vantor.PeerDomain\" \"InformCritRsrc\" [\"node1\",null,\"node2\"] 3 sd(1:u7)");
  // A count of 0 pairs passes a null structure, not an empty one.
  allForms<RMACActionCallbackV1, RMACActionResponseV1>(
      [&] { return new RMACInvokeActionRequestV1(n1, S("Probe"), 0u); }, "mc_invoke_action", "1",
      H(n1) + " \"Probe\" sd(null)");
  // Just the first of the three names is used, as the count says.
  allForms<RMACOnlineCallbackV1, RMACOnlineResponseV1>([&] { return new RMACOnlineRequestV1(&n1, nodes, 1, nullptr); },
                                                       "mc_online", "2", H(n1) + " [\"node1\"] 1 sd(null)");
  // The entry point takes the options before the handle, the reverse of the constructor's order.
  allForms<RMACOfflineCallbackV1, RMACOfflineResponseV1>(
      [&] { return new RMACOfflineRequestV1(&n1, MC_OFFLINE_OPTS_FAILED, nullptr); }, "mc_offline", "2",
      "1 " + H(n1) + " sd(null)");
  allForms<RMACResetCallbackV1, RMACResetResponseV1>([&] { return new RMACResetRequestV1(&n1, nullptr); },
                                                     "mc_reset", "2", H(n1) + " sd(null)");
  allForms<RMACValidateRHCallbackV1, RMACValidateRHResponseV1>([] { return new RMACValidateRHRequestV1(nullptr, 0); },
                                                               "mc_validate_rsrc_hndl", "1", "null 0");
  allForms<RMACRefreshCallbackV1, RMACRefreshResponseV1>([] { return new RMACRefreshRequestV1(S("Vantor.Disk")); },
                                                         "mc_refresh_config", "1", "\"Vantor.Disk\"");
  // The empty initialiser zeroes the fields that are not set below, such as the id.
  mc_attribute_t attrs[1] = {};
  attrs[0].mc_at_name = S("Name");
  attrs[0].mc_at_dtype = QZ_CHAR_PTR;
  attrs[0].mc_at_value.ptr_char = S("d1");
  // With a count of 0 the array is passed as null, even though attrs exists.
  allForms<RMACSetResAttrCallbackV1, RMACSetResAttrResponseV1>(
      [&] { return new RMACSetResAttrRequestV1(n1, attrs, 0); }, "mc_set_handle", "1", H(n1) + " attrs(null/0) 0");
  allForms<RMACSetResAttrCallbackV1, RMACSetResAttrResponseV1>(
      [&] { return new RMACSetResAttrRequestV1(S("Vantor.Disk"), S("a=1"), attrs, 1); }, "mc_set_select", "1",
      "\"Vantor.Disk\" \"a=1\" attrs(\"Name\") 1");
  // The set requests borrow the attributes, unlike the define request, which copies them. The
  // caller has to keep the array alive and unchanged until the request has been submitted.
  EXPECT_EQ(attrs, mc_test_rmac_last_array());  // the caller's very array
  allForms<RMACSetClassAttrCallbackV1, RMACSetClassAttrResponseV1>(
      [&] { return new RMACSetClassAttrRequestV1(S("Vantor.Disk"), attrs, 1); }, "mc_class_set", "1",
      "\"Vantor.Disk\" attrs(\"Name\") 1");
  EXPECT_EQ(attrs, mc_test_rmac_last_array());
}

TEST_F(RMACRequests, ClassActionPacksItsNodesIntoOneBlockAndCopiesTheInput) {
  char n1name[] = "alpha", n2name[] = "beta";
  char* nodes[] = {n1name, nullptr, n2name};
  // The text is cast to void* because pointers among the pairs are read back as void*.
  RMACInvokeClassActionRequestV1 req(S("Vantor.PeerDomain"), S("InformCritRsrc"), nodes, 3, 2u, QZ_UINT32, 3,
                                     QZ_CHAR_PTR, static_cast<void*>(n1name));
  // Changes the caller's text after construction; it was used both as a node name and as input,
  // and both copies must still read "alpha".
  n1name[0] = 'A';
  char** block = req.getNodeNames();
  ASSERT_NE(nullptr, block);
  // The pointers come first in the block, and the texts follow directly behind the third one.
  EXPECT_EQ(reinterpret_cast<char*>(block + 3), block[0]);
  EXPECT_STREQ("alpha", block[0]);
  EXPECT_EQ(nullptr, block[1]);
  // "alpha" takes 6 bytes with its terminator and the null entry takes none, so "beta" starts 6
  // bytes after it.
  EXPECT_EQ(block[0] + 6, block[2]);
  EXPECT_STREQ("alpha", req.getInput()->elements[1].value.ptr_char);
  RMACInvokeClassActionRequestV1 empty(S("c"), S("a"), nodes, 0, nullptr);
  // A count of 0 allocates no block, although the array passed is not null.
  EXPECT_EQ(nullptr, empty.getNodeNames());
  EXPECT_EQ(nullptr, empty.getInput());
  EXPECT_THROW(RMACInvokeClassActionRequestV1(nullptr, S("a"), nodes, 3, nullptr), RMACNoClassNameV1);
  // The class is present here, so it is the missing action name that is reported.
  EXPECT_THROW(RMACInvokeClassActionRequestV1(S("c"), nullptr, nodes, 3, nullptr), RMACNoActionNameV1);
  EXPECT_THROW(RMACInvokeActionRequestV1(n1, nullptr, nullptr), RMACNoActionNameV1);
  EXPECT_THROW(RMACDefineResourceRequestV1(nullptr, nullptr, 0, nullptr), RMACNoClassNameV1);
  EXPECT_THROW(RMACRefreshRequestV1(nullptr), RMACNoClassNameV1);
  EXPECT_THROW(RMACSetResAttrRequestV1(nullptr, nullptr, 0), RMACNoClassNameV1);
  EXPECT_THROW(RMACSetClassAttrRequestV1(nullptr, nullptr, 0), RMACNoClassNameV1);

  // "InformCritRsrc" answers with the scripted value, per node asked.
  mc_test_crit_rsrc_answer(1, 9);
  // No nodes are named, and a single answer carrying the scripted 9 comes back.
  RMACInvokeClassActionRequestV1 inform(S("Vantor.PeerDomain"), S("InformCritRsrc"), nullptr, 0, 1u, QZ_UINT32, 2);
  RMACClassActionResponseV1 rsp;
  session->submitRequest(&inform, &rsp);
  ASSERT_EQ(1u, rsp.getUint32());
  ASSERT_EQ(1u, rsp.getClassAction()->mc_data->element_count);
  EXPECT_EQ(9u, rsp.getClassAction()->mc_data->elements[0].value.val_uint32);
  // An action the class does not have still gets its answers; the error is inside them.
  RMACInvokeClassActionRequestV1 unknown(S("Vantor.PeerDomain"), S("Nope"), nodes, 3, nullptr);
  RMACClassActionResponseV1 bad;
  session->submitRequest(&unknown, &bad);
  // The list has three entries but its null entry names no node, which leaves two.
  EXPECT_EQ(2u, bad.getUint32());  // one answer per named node
  EXPECT_EQ(1u, bad.setErrorInfo());
}

TEST_F(RMACRequests, DefineCopiesItsAttributesAndOptions) {
  char name[] = "Name", value[] = "disk7";
  mc_attribute_t attrs[1] = {};
  attrs[0].mc_at_name = name;
  attrs[0].mc_at_dtype = QZ_CHAR_PTR;
  attrs[0].mc_at_value.ptr_char = value;
  // One pair, an int32 of 5. The block is allocated as char and is released the same way below.
  qz_structured_data_t* opts = RMACUtilsV1::allocAndCopySd(1u, QZ_INT32, 5);
  RMACDefineResourceRequestV1 def(S("Vantor.Disk"), attrs, 1, opts);
  // Freed before the request is used, so the options read below must come from the request's own
  // copy.
  delete[] reinterpret_cast<char*>(opts);
  value[0] = 'X';
  // The caller's text now begins with X; the deep copy made by the constructor does not.
  EXPECT_STREQ("disk7", def.getAttrs()[0].mc_at_value.ptr_char);
  EXPECT_EQ(1u, def.getAttrCount());
  EXPECT_EQ(5, def.getOptions()->elements[0].value.val_int32);
  RMACDefineResourceResponseV1 rsp;
  session->submitRequest(&def, &rsp);
  // Submitting into a response object uses the bp form, and the copied attribute and options reach
  // the entry point.
  EXPECT_NE(std::string::npos, calls().find("mc_define_resource_bp_1 \"Vantor.Disk\" attrs(\"Name\") 1 sd(1)"));
}

}  // namespace
