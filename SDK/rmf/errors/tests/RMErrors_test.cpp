// The message set, error packaging, composite errors, error lists, the error
// map and the mapping of client response errors.
#include <gtest/gtest.h>
#include <nl_types.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <cstddef>

#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"

using namespace kelvo_rmf;

namespace {

// Errors must go back through cu_rel_error_1 rather than delete. unique_ptr does not call this for
// a null pointer, so an empty Err is fine.
struct ErrorDeleter {
  void operator()(cu_error_t* e) const { cu_rel_error_1(e); }
};
using Err = std::unique_ptr<cu_error_t, ErrorDeleter>;

// The message text belongs to the caller, so it is copied into a string before being freed. A null
// text reads as an empty string, and free accepts null.
std::string render(const cu_error_t* e) {
  char* t = nullptr;
  EXPECT_EQ(cu_get_error_message_1(e, &t), 0);
  std::string s = t != nullptr ? t : "";
  free(t);
  return s;
}

// Each error made here takes at most one string argument; texts without a placeholder are given a
// null s1.
Err pkg(int id, const char* text, const char* s1) {
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, id, nullptr, "nocat.cat", 1, 1, text, s1);
  return Err(e);
}

}  // namespace

TEST(RMMessages, TableCatalogAndSourceAgree) {
  // The compiled catalog holds the default texts number by number.
  nl_catd cat = catopen(QZ_RMF_CATALOG_PATH, 0);
  // catopen reports failure as -1 cast to nl_catd, not as null.
  ASSERT_NE(cat, nl_catd(-1));
  for (int n = 1; n < RMF_MSG_COUNT; ++n) {
    // catgets returns the given fallback when the catalog has no such message, so a gap shows up
    // as "missing" in the comparison.
    const char* t = catgets(cat, RMF_MSG_SET, n, "missing");
    EXPECT_STREQ(t, cu_mesgtbl_qz_rmf_set[n]) << n;
    char id[16];
    snprintf(id, sizeof id, "2645-%03d ", n - 1);
    // rfind with position 0 looks only at the start, so a result of 0 means that the text begins
    // with its id. Catalog number 1 must begin with "2645-000 ".
    EXPECT_EQ(std::string(cu_mesgtbl_qz_rmf_set[n]).rfind(id, 0), 0u) << n;
    size_t len = strlen(cu_mesgtbl_qz_rmf_set[n]);
    // Number 46, text 2645-045, is the one that must not end in a newline, as it closes with the
    // message passed in as its argument.
    EXPECT_EQ(cu_mesgtbl_qz_rmf_set[n][len - 1] == '\n', n != 46) << n;
  }
  catclose(cat);
  // 0 and 72 lie just outside the valid numbers 1 to 71.
  EXPECT_STREQ(RMMsgDefault(0), "Bad message id for message set qz_rmf_set");
  EXPECT_STREQ(RMMsgDefault(72), "Bad message id for message set qz_rmf_set");
  EXPECT_STREQ(RMMsgDefault(64),
               "2645-063 The object definition with id=%d is not compatible with the existing "
               "object.\n");
}

TEST(RMMessages, ErrorIdsMapToTheirMessages) {
  int mapped = 0;
  // The range holds 52 ids. Ten have no message: 0x18002, 0x18003 and 0x1802c to 0x18033, which
  // leaves 42.
  for (int id = RMF_ERR_FIRST; id <= RMF_ERR_LAST; ++id) mapped += find_msgnum(id) != 0;
  EXPECT_EQ(mapped, 42);
  EXPECT_EQ(find_msgnum(0x18001), 1);
  EXPECT_EQ(find_msgnum(0x18028), 46);
  EXPECT_EQ(find_msgnum(0x18034), 68);
  EXPECT_EQ(find_msgnum(0x18002), 0);
  EXPECT_EQ(find_msgnum(0x1802c), 0);
}

TEST(RMPkgCommonError, AcceptsCommonAndMappedFrameworkIds) {
  // A made-up address that is never dereferenced; finding it unchanged shows that a refused id
  // leaves the output variable alone.
  cu_error_t* e = reinterpret_cast<cu_error_t*>(0x1);
  // 0x18002 lies in the framework's range but has no catalog number, while 0x20000 below is in
  // neither range.
  EXPECT_EQ(RMPkgCommonError(0x18002, nullptr, &e), -1);
  EXPECT_EQ(e, reinterpret_cast<cu_error_t*>(0x1));
  EXPECT_EQ(RMPkgCommonError(0x20000, nullptr, &e), -1);

  // The trailing values fill the placeholders of 2645-000 in order: 22 for %1$d and the function
  // name for %2$s.
  ASSERT_EQ(RMPkgCommonError(0x18001, "ffdc", &e, 22, "pthread_mutex_lock"), 0);
  Err a(e);
  EXPECT_EQ(a->cu_msg_num, 1);
  EXPECT_STREQ(a->cu_msg_cat, "qz_rmf.cat");
  EXPECT_STREQ(a->cu_qvdr_id, "ffdc");
  EXPECT_EQ(render(a.get()),
            "2645-000 Operation failed due to error 22 returned from pthread_mutex_lock.\n");

  // A common id takes its text from another catalog, here 2610-809 for 0x10009.
  ASSERT_EQ(RMPkgCommonError(0x10009, nullptr, &e), 0);
  Err b(e);
  EXPECT_STREQ(b->cu_msg_cat, "qz_rm.cat");
  EXPECT_EQ(std::string(b->cu_msg_default).rfind("2610-809", 0), 0u);

  // The traced form takes any id of the framework's range.
  ASSERT_EQ(RMPkgCommonError(0x18002, nullptr, "r", 1, "f", &e), 0);
  Err c(e);
  // The unmapped id is accepted with number 0, which selects the bad-id text.
  EXPECT_EQ(c->cu_msg_num, 0);
  EXPECT_STREQ(c->cu_msg_default, "Bad message id for message set qz_rmf_set");
}

TEST(RMPkgError, BadNumbersTakeTheBadIdText) {
  // The number comes straight from the caller here, without find_msgnum. A number outside 1 to 71
  // still produces an error and a return value of 0.
  for (uint32_t n : {0u, 72u}) {
    cu_error_t* e = nullptr;
    EXPECT_EQ(RMPkgError(0x18001, n, nullptr, "r", 1, "f", &e), 0);
    Err g(e);
    EXPECT_STREQ(g->cu_msg_default, "Bad message id for message set qz_rmf_set");
  }
}

TEST(RMGetReturnCode, ReadsTheCodeForTheNamedCall) {
  cu_error_t* e = nullptr;
  RMPkgCommonError(0x18001, nullptr, &e, 17, "open");
  Err a(e);
  // 2645-000 holds the code as its first argument and the call's name as its second; the code is
  // handed out only if the name agrees.
  EXPECT_EQ(RMGetReturnCode(a.get(), "open"), 17);
  EXPECT_EQ(RMGetReturnCode(a.get(), "close"), -1);
  Err w(nullptr);
  // Message 9, text 2645-008, has the opposite order, with the name first and the code second, so
  // the reader must tell the two layouts apart.
  RMPkgError(0x18100, 9, nullptr, "r", 1, "f", &e, "mc_start_session", 5);
  w.reset(e);
  EXPECT_EQ(RMGetReturnCode(w.get(), "mc_start_session"), 5);
  // With a single argument there is no code to go with the name, so the answer is -1.
  Err one = pkg(0x18001, "%1$s", "open");
  EXPECT_EQ(RMGetReturnCode(one.get(), "open"), -1);
}

TEST(RMConcatErrors, PrefixesLinesAndRenumbersPlaceholders) {
  Err a = pkg(0x18001, "first %1$s", "alpha");
  Err b = pkg(0x18001, "second %1$s\n", "beta");
  // Zeroing the entries leaves pError null in the last one, which is how it comes to be a prefix
  // without a message.
  RMErrorListEntry en[4] = {};
  en[0].identityType = 1;
  en[0].nodeIdentity.number = 3;
  en[0].pError = a.get();
  en[1].identityType = 2;
  en[1].nodeIdentity.pName = const_cast<char*>("nodeB");
  en[1].pError = b.get();
  en[2].identityType = 1;
  en[2].nodeIdentity.number = -1;  // no prefix
  // The same error appears twice and a still owns it after the call, so this form must not release
  // its inputs.
  en[2].pError = a.get();
  en[3].identityType = 2;
  en[3].nodeIdentity.pName = const_cast<char*>("bare");  // prefix only
  cu_error_t* out = nullptr;
  RMConcatErrors(&out, 0x18027, "q1", nullptr, 4, en);
  Err c(out);
  EXPECT_EQ(c->cu_error_id, 0x18027);
  EXPECT_STREQ(c->cu_msg_cat, "dummy");
  EXPECT_STREQ(c->cu_qvdr_id, "q1");
  // The placeholder numbers are shifted by the arguments already taken: b's %1$s becomes %2$s, and
  // the second use of a becomes %3$s. A message without a newline gets one, b's own newline is not
  // doubled, and the bare prefix gets none.
  EXPECT_STREQ(c->cu_msg_default, "Node    3: first %1$s\nnodeB: second %2$s\nfirst %3$s\nbare: ");
  ASSERT_EQ(c->cu_arg_cnt, 3u);
  EXPECT_STREQ(c->cu_args[0].cu_arg_value.cu_str, "alpha");
  EXPECT_STREQ(c->cu_args[1].cu_arg_value.cu_str, "beta");
  EXPECT_EQ(render(c.get()), "Node    3: first alpha\nnodeB: second beta\nfirst alpha\nbare: ");
}

TEST(RMConcatErrors, VariableFormReleasesItsErrors) {
  // Taken before any error is made, so that the count at the end shows both a leaked input and one
  // released twice.
  long before = cu_test_live_errors();
  // release() gives up ownership without freeing, because the variable form frees the errors
  // passed to it.
  cu_error_t* a = pkg(1, "a %1$s", "x").release();
  cu_error_t* b = pkg(2, "b %1$s", "y").release();
  cu_error_t* out = a;  // the out variable may hold an input
  // out is passed both by address and by value. The value is copied when the call is made, so the
  // first error is still reached after out has been overwritten.
  RMConcatErrors(&out, 0x18031, nullptr, nullptr, 2u, 2u, "n1", out, "n2", b);
  Err c(out);
  EXPECT_STREQ(c->cu_msg_default, "n1: a %1$s\nn2: b %2$s\n");
  c.reset();
  EXPECT_EQ(cu_test_live_errors(), before);
}

TEST(RMConcatErrors, CatalogTextUsedOnlyWhenItsConversionsMatch) {
  // Catalog texts of qz_rmf.cat replace the default when a locale is given.
  cu_error_t* e = nullptr;
  // Number 3 is 2645-002, which has no placeholders, just like the default given here, so the
  // catalog text may replace it.
  cu_pkg_error_1(&e, 0x18001, nullptr, QZ_RMF_CATALOG_PATH, 1, 3, "placeholder\n");
  Err good(e);
  // Taking the catalog text for number 1 would read the string "v" as an integer and look for a
  // second argument that is not there.
  cu_pkg_error_1(&e, 0x18001, nullptr, QZ_RMF_CATALOG_PATH, 1, 1, "mismatch %1$s\n", "v");
  Err bad(e);  // catalog text reads %1$d and %2$s: not used
  cu_error_t* list[2] = {good.release(), bad.release()};
  cu_error_t* out = nullptr;
  // The locale "C" is what turns on the catalog lookup; the tests above pass null and keep the
  // default texts.
  RMConcatErrors(&out, 1, nullptr, "C", 2, list);
  Err c(out);
  // Bare error pointers carry no node identity, so no line has a prefix.
  EXPECT_STREQ(c->cu_msg_default, "2645-002 No operation name was specified.\nmismatch %1$s\n");
}

TEST(RMErrorList, GrowsKeepsOrderAndHandsOutTheFirst) {
  RMErrorList l;
  EXPECT_EQ(l.getCapacity(), 0u);
  Err e = pkg(5, "e %1$s", "v");
  // One error is added nine times while e goes on owning it, so the list must not take over the
  // caller's pointer.
  for (int i = 0; i < 9; ++i) l.addError(i, e.get());
  // Capacity grows ahead of the count: nine entries lead to room for 16.
  EXPECT_EQ(l.getCapacity(), 16u);
  EXPECT_EQ(l.getNumErrors(), 9u);
  EXPECT_EQ(l.getErrorEntryByIndex(8)->nodeIdentity.number, 8);
  // Valid indexes run from 0 to 8, so both the count itself and a negative index give null.
  EXPECT_EQ(l.getErrorEntryByIndex(9), nullptr);
  EXPECT_EQ(l.getErrorEntryByIndex(-1), nullptr);

  RMErrorList three;
  Err x = pkg(1, "x", nullptr), y = pkg(2, "y", nullptr), z = pkg(3, "z", nullptr);
  three.addError(x.get());
  three.addError("n", y.get());
  three.addError(7, z.get());
  // getError removes the entry and hands its error to the caller, hence the Err around it. The
  // other two entries move up and keep their order and identities.
  Err first(three.getError());
  EXPECT_EQ(first->cu_error_id, 1);
  ASSERT_EQ(three.getNumErrors(), 2u);
  EXPECT_EQ(three.getErrorEntryByIndex(0)->pError->cu_error_id, 2);
  EXPECT_STREQ(three.getErrorEntryByIndex(0)->nodeIdentity.pName, "n");
  EXPECT_EQ(three.getErrorEntryByIndex(1)->pError->cu_error_id, 3);

  RMErrorList other;
  // The argument is the destination: three ends up empty and other receives both entries with
  // their names.
  three.moveErrors(other);
  EXPECT_EQ(three.getNumErrors(), 0u);
  EXPECT_EQ(other.getNumErrors(), 2u);
  EXPECT_STREQ(other.getErrorEntryByIndex(0)->nodeIdentity.pName, "n");

  RMErrorList empty;
  // An empty list gives no composite, even when a leading error is supplied.
  EXPECT_EQ(empty.getCompositeError(x.get(), 1, nullptr, nullptr), nullptr);
  // The leading error comes first and without a prefix, followed by the list's entries in order.
  // It is still owned by x afterwards.
  Err comp(other.getCompositeError(x.get(), 0x18027, nullptr, nullptr));
  EXPECT_STREQ(comp->cu_msg_default, "x\nn: y\nNode    7: z\n");
}

// The same error is mapped under different contexts. Contexts 1, 2, 8 and 4 select the majority
// messages for creating, deleting, changing class attributes and changing resource attributes; -1
// gives the same result as 1, and 16 leaves the error as it was.
TEST(RMMapError, FrameworkRulesByContext) {
  struct Case {
    int context;
    int wantId;
    int wantMsg;
  } cases[] = {{1, 0x1802c, 50}, {2, 0x1802c, 51}, {8, 0x1802c, 52},
               {4, 0x1802c, 53}, {-1, 0x1802c, 50}, {16, 0x18001, 1}};
  for (const Case& c : cases) {
    cu_error_t* e = nullptr;
    // A new error is needed for each case, because RMMapError can put another one in its place
    // through the pointer.
    RMPkgCommonError(0x18001, "id7", &e, 3, "RMVerUpdGbl::evalQuorum");
    EXPECT_EQ(RMMapError(c.context, &e, RMErrorMapTable, RMErrorMapCount), 0);
    // Ownership is taken only after the mapping; an Err made earlier could be left holding a
    // pointer that has been replaced.
    Err g(e);
    EXPECT_EQ(g->cu_error_id, c.wantId) << c.context;
    EXPECT_EQ(g->cu_msg_num, c.wantMsg) << c.context;
    EXPECT_STREQ(g->cu_qvdr_id, "id7");
    // The majority messages have no placeholders, so a mapped error drops the old arguments but
    // keeps its "id7".
    if (c.wantMsg != 1) {
      EXPECT_EQ(g->cu_arg_cnt, 0u);
      EXPECT_STREQ(g->cu_msg_default, RMMsgDefault(uint32_t(c.wantMsg)));
    }
  }
}

TEST(RMMapError, ArgumentTestsNeedTheArgument) {
  cu_error_t* e = nullptr;
  RMPkgCommonError(0x18001, nullptr, &e, 12, "vu_write");
  RMMapError(-1, &e, RMErrorMapTable, RMErrorMapCount);
  Err full(e);
  // Error 12 from vu_write becomes catalog number 61, text 2645-060, about a filesystem without
  // space.
  EXPECT_EQ(full->cu_error_id, 0x10001);
  EXPECT_EQ(full->cu_msg_num, 61);

  // An error with only the first argument never meets the second test.
  cu_pkg_error_1(&e, 0x18001, nullptr, "qz_rmf.cat", 1, 1, "only %1$d", 12);
  RMMapError(-1, &e, RMErrorMapTable, RMErrorMapCount);
  Err partial(e);
  // The first argument is the same 12 as above, yet the error stays unmapped because the function
  // name is absent.
  EXPECT_EQ(partial->cu_error_id, 0x18001);
  EXPECT_EQ(partial->cu_msg_num, 1);
}

TEST(RMCmpErrorArg, MatchesByType) {
  cu_arg_t s{};
  s.cu_arg_type = CU_ARG_CHAR_STR;
  s.cu_arg_value.cu_str = const_cast<char*>("mkdir -p");
  // The wanted value travels as an intptr_t, so a string is passed as its address.
  auto p = [](const char* t) { return reinterpret_cast<intptr_t>(t); };
  // With the prefix option "mkdir" matches "mkdir -p"; without it the whole string has to be
  // equal.
  EXPECT_EQ(RMCmpErrorArg(&s, CU_ARG_CHAR_STR, RM_ARG_OPT_PREFIX, p("mkdir")), 1);
  EXPECT_EQ(RMCmpErrorArg(&s, CU_ARG_CHAR_STR, 0, p("mkdir")), 0);
  // A different argument type gives 0 before any value matters.
  EXPECT_EQ(RMCmpErrorArg(&s, CU_ARG_INT32, 0, 0), 0);
  s.cu_arg_value.cu_str = nullptr;
  // A null string matches nothing, not even an empty wanted text.
  EXPECT_EQ(RMCmpErrorArg(&s, CU_ARG_CHAR_STR, 1, p("")), 0);
  cu_arg_t d{};
  d.cu_arg_type = CU_ARG_INT64;
  // This value needs more than 32 bits, so a comparison of only the low half, which is zero, would
  // not prove a match.
  d.cu_arg_value.cu_int64 = 1LL << 40;
  int64_t want = 1LL << 40;
  // For a 64-bit integer the wanted value is passed by address, not in the intptr_t itself.
  EXPECT_EQ(RMCmpErrorArg(&d, CU_ARG_INT64, 0, reinterpret_cast<intptr_t>(&want)), 1);
}

namespace {

// The response only borrows the text and the argument array, so both must outlive it. The casts
// are there because its fields are not const.
mc_errnum_t response(const char* text, mc_error_arg_t* args, uint32_t n) {
  mc_errnum_t r{};
  r.mc_errnum = 0x55;
  r.mc_qvdr_id = const_cast<char*>("rsp-id");
  r.mc_error_msg = const_cast<char*>(text);
  r.mc_args = args;
  r.mc_arg_count = n;
  return r;
}

}  // namespace

// The rows cover two sets of one catalog (2610-050 in set 5, 2610-412 in set 3), leading blanks,
// an unknown component with and without create, and texts with no usable id. "12-5" is read as
// component 12, message 5, for which the map has no row.
TEST(RMMapRspToError, CatalogFromTheMessageId) {
  struct Case {
    const char* text;
    int create;
    const char* cat;  // null: no error
    int set, num;
  } cases[] = {
      {"2610-412 The resource is busy.\n", 0, "qz_rmc.cat", 3, 412},
      {"2610-050 x", 0, "qz_rmc.cat", 5, 50},
      {"  \t2645-220 text", 0, "qz_rmac.cat", 1, 220},
      {"2645-301 t", 0, "qz_dev.cat", 1, 301},
      {"2999-001 unknown component", 0, nullptr, 0, 0},
      {"2999-001 unknown component", 1, "dummy", 1, 1},
      {"no id at all", 0, nullptr, 0, 0},
      {"12-5 short", 0, nullptr, 0, 0},
      {"", 1, "dummy", 1, 1},
  };
  for (const Case& c : cases) {
    mc_errnum_t r = response(c.text, nullptr, 0);
    Err e(RMMapRspToError(&r, RMRspMap, RMRspMapSize, c.create));
    if (c.cat == nullptr) {
      EXPECT_EQ(e, nullptr) << c.text;
      // The checks below read through e, which is null in these cases.
      continue;
    }
    ASSERT_NE(e, nullptr) << c.text;
    EXPECT_STREQ(e->cu_msg_cat, c.cat) << c.text;
    EXPECT_EQ(e->cu_msg_set, c.set) << c.text;
    EXPECT_EQ(e->cu_msg_num, c.num) << c.text;
    // The id and the qvdr id come from the response itself, whichever catalog was chosen.
    EXPECT_EQ(e->cu_error_id, 0x55);
    EXPECT_STREQ(e->cu_qvdr_id, "rsp-id");
  }
  mc_errnum_t none = response(nullptr, nullptr, 0);
  // Without a text there is nothing to show, so create set to 1 does not help.
  EXPECT_EQ(RMMapRspToError(&none, RMRspMap, RMRspMapSize, 1), nullptr);
}

TEST(RMMapRspToError, DaemonTextIsAFormatOnlyWhenItFitsTheArguments) {
  mc_error_arg_t args[2] = {};
  args[0].mc_arg_type = MC_ARG_TEXT;
  args[0].mc_arg_value.mc_text = const_cast<char*>("res1");
  args[1].mc_arg_type = MC_ARG_INT;
  args[1].mc_arg_value.mc_int = 9;
  // nargs says how many of the two arguments the response declares. With 0, even a "%1$s" has
  // nothing to refer to and must appear as written.
  struct Case {
    const char* text;
    uint32_t nargs;
    std::string shown;
  } cases[] = {
      {"2610-412 %1$s failed with %2$d.", 2, "2610-412 res1 failed with 9."},
      {"2610-412 %1$s failed with %3$s.", 2, "2610-412 %1$s failed with %3$s."},
      {"2610-412 %1$d failed.", 2, "2610-412 %1$d failed."},
      {"2610-412 %s and %n.", 2, "2610-412 %s and %n."},
      {"2610-412 %1$s.", 0, "2610-412 %1$s."},
      {"2610-412 100%% done, %", 2, "2610-412 100%% done, %"},
      // Fields the daemon could size the message with stay plain text.
      {"2610-412 [%1$64s] %2$08d", 2, "2610-412 [" + std::string(60, ' ') + "res1] 00000009"},
      {"2610-412 %1$999999999s", 2, "2610-412 %1$999999999s"},
      {"2610-412 %1$65s", 2, "2610-412 %1$65s"},
      {"2610-412 %1$s %2$.65d", 2, "2610-412 %1$s %2$.65d"},
      {"2610-412 %1$.*2$s", 2, "2610-412 %1$.*2$s"},
  };
  for (const Case& c : cases) {
    mc_errnum_t r = response(c.text, args, c.nargs);
    Err e(RMMapRspToError(&r, RMRspMap, RMRspMapSize, 0));
    ASSERT_NE(e, nullptr) << c.text;
    // The arguments travel with the error even when the text is shown as plain text.
    EXPECT_EQ(e->cu_arg_cnt, c.nargs);
    // A refused text has its percent signs doubled and rendering halves them again, so it comes
    // out as sent. The limit is 64: "%1$64s" pads "res1" with 60 blanks, whereas 65 is refused.
    EXPECT_EQ(render(e.get()), c.shown) << c.text;
  }
}

namespace {

// The structured data and its strings form one block, so a single free releases all of it.
struct SdDeleter {
  void operator()(qz_structured_data_t* p) const { free(p); }
};
using Sd = std::unique_ptr<qz_structured_data_t, SdDeleter>;

cu_arg_t intArg(int32_t v) {
  cu_arg_t a{};
  a.cu_arg_type = CU_ARG_INT32;
  a.cu_arg_value.cu_int32 = v;
  return a;
}

Err apkg(const char* qvdr, const char* cat, const char* text, std::vector<cu_arg_t> args) {
  cu_error_t* e = nullptr;
  // Comparing with -1 works because the id here is 0x18001; for an error whose id is -1 a
  // successful call returns -1 as well.
  EXPECT_NE(cu_apkg_error_1(&e, 0x18001, qvdr, cat, 1, 7, text, uint32_t(args.size()), args.data()),
            -1);
  return Err(e);
}

bool inBlock(const qz_structured_data_t* sd, const char* p) {
  const char* b = reinterpret_cast<const char*>(sd);
  // The element array ends at its offset plus the count times the element size, and the copied
  // strings are expected from there on.
  const char* end = b + offsetof(qz_structured_data_t, elements) +
                    sd->element_count * sizeof(qz_sd_element_t);
  return p >= end;  // behind the elements, inside the one block
}

}  // namespace

TEST(RMErrorToSd, RoundTripsEveryArgumentTypeAtAnIndex) {
  std::vector<cu_arg_t> args(7);
  args[0] = intArg(-5);
  args[1].cu_arg_type = CU_ARG_UINT32;
  args[1].cu_arg_value.cu_uint32 = 9;
  args[2].cu_arg_type = CU_ARG_INT64;
  args[2].cu_arg_value.cu_int64 = int64_t(1) << 40;
  args[3].cu_arg_type = CU_ARG_DOUBLE;
  args[3].cu_arg_value.cu_double = 2.5;
  args[4].cu_arg_type = CU_ARG_CHAR_STR;
  args[4].cu_arg_value.cu_str = const_cast<char*>("node1");
  // The vector zeroes its elements, so setting only the type leaves a null string.
  args[5].cu_arg_type = CU_ARG_CHAR_STR;  // null string
  args[6].cu_arg_type = CU_ARG_PTR;
  // Any non-null address will do: a pointer means nothing outside the process, so it must arrive
  // as the integer 0.
  args[6].cu_arg_value.cu_ptr = &args;
  Err e = apkg("ffdc-1", "qz_rmf.cat", "%1$d %2$d %3$lld %4$f %5$s %6$s", args);

  // Index 2 leaves two elements free in front, which shows that the reader and the writer count
  // from the same offset.
  for (int index : {0, 2}) {
    SCOPED_TRACE(index);
    Sd sd(RMErrorToSd(e.get(), index, 3));
    ASSERT_NE(sd, nullptr);
    // The total is index free elements, 7 for the error itself, 7 arguments and the 3 spare ones
    // asked for at the end.
    ASSERT_EQ(sd->element_count, 7u + index + 3 + 7);
    for (int k = 0; k < index; ++k) EXPECT_EQ(sd->elements[k].data_type, 0u);
    for (uint32_t k = index + 14; k < sd->element_count; ++k)
      EXPECT_EQ(sd->elements[k].data_type, 0u);
    const qz_sd_element_t* el = sd->elements + index;
    EXPECT_EQ(el[0].data_type, uint32_t(QZ_INT32));
    EXPECT_EQ(el[0].value.val_int32, 0x18001);
    EXPECT_STREQ(el[1].value.ptr_char, "ffdc-1");
    EXPECT_TRUE(inBlock(sd.get(), el[1].value.ptr_char));
    // Element 6 holds the number of arguments, which start at element 7.
    EXPECT_EQ(el[6].data_type, uint32_t(QZ_UINT32));
    EXPECT_EQ(el[6].value.val_uint32, 7u);
    // The unsigned argument is written as a signed 32-bit one and the pointer as an integer, so
    // these two come back with a changed type.
    const uint32_t types[7] = {QZ_INT32, QZ_INT32, QZ_INT64, QZ_FLOAT64, QZ_CHAR_PTR, QZ_CHAR_PTR,
                               QZ_INT32};
    for (int j = 0; j < 7; ++j) EXPECT_EQ(el[7 + j].data_type, types[j]) << j;
    // Element 12 is argument 5, the null string, and element 13 is argument 6, the pointer.
    EXPECT_STREQ(el[12].value.ptr_char, "");
    EXPECT_EQ(el[13].value.val_int32, 0);

    Err back(RMSdToError(sd.get(), index));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->cu_error_id, 0x18001);
    EXPECT_STREQ(back->cu_qvdr_id, "ffdc-1");
    EXPECT_STREQ(back->cu_msg_cat, "qz_rmf.cat");
    EXPECT_EQ(back->cu_msg_set, 1);
    EXPECT_EQ(back->cu_msg_num, 7);
    EXPECT_STREQ(back->cu_msg_default, e->cu_msg_default);
    ASSERT_EQ(back->cu_arg_cnt, 7u);
    const cu_arg_t* a = back->cu_args;
    EXPECT_EQ(a[0].cu_arg_type, CU_ARG_INT32);
    EXPECT_EQ(a[0].cu_arg_value.cu_int32, -5);
    EXPECT_EQ(a[1].cu_arg_type, CU_ARG_INT32);
    EXPECT_EQ(a[1].cu_arg_value.cu_int32, 9);
    EXPECT_EQ(a[2].cu_arg_type, CU_ARG_INT64);
    EXPECT_EQ(a[2].cu_arg_value.cu_int64, int64_t(1) << 40);
    EXPECT_EQ(a[3].cu_arg_type, CU_ARG_DOUBLE);
    EXPECT_EQ(a[3].cu_arg_value.cu_double, 2.5);
    EXPECT_EQ(a[4].cu_arg_type, CU_ARG_CHAR_STR);
    EXPECT_STREQ(a[4].cu_arg_value.cu_str, "node1");
    EXPECT_STREQ(a[5].cu_arg_value.cu_str, "");
    EXPECT_EQ(a[6].cu_arg_type, CU_ARG_INT32);
    EXPECT_EQ(a[6].cu_arg_value.cu_int32, 0);
    // Different addresses mean that the error does not depend on the block, which may be freed
    // first.
    EXPECT_NE(back->cu_msg_cat, el[2].value.ptr_char);  // the error owns copies
  }
}

TEST(RMErrorToSd, AnErrorWhoseIdIsMinusOneComesBack) {
  cu_arg_t arg = intArg(4);
  cu_error_t* raw = nullptr;
  // A return value of -1 does not show whether the call failed, so the pointer is checked instead.
  ASSERT_EQ(cu_apkg_error_1(&raw, -1, "f", "c.cat", 2, 3, "lost %1$d", 1, &arg), -1);
  Err e(raw);
  ASSERT_NE(e, nullptr);  // made, though the call answers -1
  Sd sd(RMErrorToSd(e.get(), 1, 0));
  ASSERT_NE(sd, nullptr);
  // Counted while e is alive; an error made by RMSdToError and then dropped because of the -1
  // would raise the count.
  long live = cu_test_live_errors();
  Err back(RMSdToError(sd.get(), 1));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->cu_error_id, -1);
  EXPECT_EQ(render(back.get()), "lost 4");
  back.reset();
  EXPECT_EQ(cu_test_live_errors(), live);
}

TEST(RMErrorToSd, MissingStringsBecomeEmpty) {
  Err e = apkg(nullptr, nullptr, nullptr, {});
  Sd sd(RMErrorToSd(e.get(), 0, 0));
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->element_count, 7u);
  // Elements 1, 2 and 5 are the ffdc id, the catalog and the text, the three strings that were
  // null.
  for (int k : {1, 2, 5}) EXPECT_STREQ(sd->elements[k].value.ptr_char, "");
  Err back(RMSdToError(sd.get(), 0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->cu_arg_cnt, 0u);
  EXPECT_EQ(RMErrorToSd(nullptr, 0, 0), nullptr);
  EXPECT_EQ(RMErrorToSd(e.get(), -1, 0), nullptr);
  EXPECT_EQ(RMErrorToSd(e.get(), 0, -1), nullptr);
}

TEST(RMSdToError, TenArgumentsAtMost) {
  for (uint32_t n : {10u, 11u}) {
    SCOPED_TRACE(n);
    std::vector<cu_arg_t> args;
    // Argument j has the value 3 * j, so the last of ten is 27.
    for (uint32_t j = 0; j < n; ++j) args.push_back(intArg(int32_t(j * 3)));
    Err e = apkg("", "qz_rmf.cat", "args", args);
    Sd sd(RMErrorToSd(e.get(), 1, 0));
    ASSERT_NE(sd, nullptr);
    // At index 1 the argument count sits in element 1 + 6. The writer has no limit of ten; the
    // reader refuses eleven as a whole and does not cut them down.
    EXPECT_EQ(sd->elements[7].value.val_uint32, n);  // all are written
    Err back(RMSdToError(sd.get(), 1));
    if (n == 10) {
      ASSERT_NE(back, nullptr);
      ASSERT_EQ(back->cu_arg_cnt, 10u);
      EXPECT_EQ(back->cu_args[9].cu_arg_value.cu_int32, 27);
    } else {
      EXPECT_EQ(back, nullptr);
    }
  }
}

TEST(RMSdToError, RefusesMalformedValues) {
  // One argument makes a value of eight elements, so a count of 6 cuts into the error's own seven
  // and a count of 7 cuts off just the argument.
  Err e = apkg("f", "c.cat", "%1$s", {intArg(1)});
  EXPECT_EQ(RMSdToError(nullptr, 0), nullptr);
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so each row can carry its
    // own change.
    void (*spoil)(qz_structured_data_t*);
    int index;
  };
  const Case cases[] = {
      {"negative index", [](qz_structured_data_t*) {}, -1},
      {"index past the error", [](qz_structured_data_t*) {}, 1},
      {"too few elements", [](qz_structured_data_t* s) { s->element_count = 6; }, 0},
      {"arguments past the end", [](qz_structured_data_t* s) { s->element_count = 7; }, 0},
      {"more arguments declared", [](qz_structured_data_t* s) { s->elements[6].value.val_uint32 = 2; }, 0},
      {"id not an int", [](qz_structured_data_t* s) { s->elements[0].data_type = QZ_UINT32; }, 0},
      {"ffdc id not a string", [](qz_structured_data_t* s) { s->elements[1].data_type = QZ_INT32; }, 0},
      {"catalog not a string", [](qz_structured_data_t* s) { s->elements[2].data_type = QZ_BINARY_PTR; }, 0},
      {"set not an int", [](qz_structured_data_t* s) { s->elements[3].data_type = QZ_INT64; }, 0},
      {"number not an int", [](qz_structured_data_t* s) { s->elements[4].data_type = QZ_UINT32; }, 0},
      {"text not a string", [](qz_structured_data_t* s) { s->elements[5].data_type = QZ_INT32; }, 0},
      {"count not unsigned", [](qz_structured_data_t* s) { s->elements[6].data_type = QZ_INT32; }, 0},
      {"argument of another type", [](qz_structured_data_t* s) { s->elements[7].data_type = QZ_SD_PTR; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // spoil changes the value in place, so each case needs a fresh one; otherwise an earlier
    // change could cause the refusal.
    Sd sd(RMErrorToSd(e.get(), 0, 0));
    ASSERT_NE(sd, nullptr);
    c.spoil(sd.get());
    EXPECT_EQ(RMSdToError(sd.get(), c.index), nullptr);
  }
}
