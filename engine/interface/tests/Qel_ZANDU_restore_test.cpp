// Restoring damaged saved states through the engine's exported functions: a
// snapshot of another length, two records for one name, a variable saved
// twice and text sections whose blocks do not fit their text. A damaged
// state is refused with code 8 and reason 87 or restored without the
// damaged part; the engine's teardown then finds only live objects (the
// sanitizers watch it).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "base/IFile.h"
#include "base/IString.h"
#include "group/QelGroupInstances.h"
#include "interface/Qel_ZANDU.h"
#include "pcode/qelpcode_context.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStore.h"
#include "resource/QelResourceInstance.h"
#include "structure/QelAdmStructure.h"
#include "structure/QelStructure.h"
#include "vorla_host.h"

namespace {

QelPersistent::Storage* storage() { return QelAdmStructure::current->getPersistentStorage(); }
QelStructure& structure() { return *QelStructure::current; }

typedef std::vector<char> Bytes;

const uint32_t kNotValid =
    QelPCode::Interpreter::Context::reasonNumber(QelDataVector::rsnPersistentStateImagePartIsNotValid);

// A live saved record of the current storage.
template <class R>
R* liveRecord(QelPersistent::Handle handle) {
  return static_cast<R*>(storage()->resolveAddress(handle, sizeof(R)));
}

QelPersistent::Handle handleOf(QelResource* r) {
  auto* pObject = dynamic_cast<QelPersistent::Object*>(r);
  return pObject != nullptr ? pObject->getPersistentHandle() : 0;
}

// The saved record of a resource of any kind: they all begin with the
// resource's part.
QelPersistentRecord::Resource* recordOf(QelResource* r) { return liveRecord<QelPersistentRecord::Resource>(handleOf(r)); }

// The saved form of an interned text of the structure.
QelImmStr::String::PersistentDescriptor* textRecord(const char* szText) {
  QelImmStr::Handle* h = structure().locateHandle(szText);
  return h != nullptr ? liveRecord<QelImmStr::String::PersistentDescriptor>(QelImmStr::getPersistentHandle(h))
                      : nullptr;
}

class RestoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qelrestoreXXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl + "/";
    start();
    qel_host_trace_keep(1);
    qel_host_trace_clear();
  }
  void TearDown() override {
    stop();
    std::filesystem::remove_all(dir);
  }
  void start() {
    engine = new Qel_ZANDU;
    storage()->setMediaDirectory(dir.c_str());
    structure().setHistoryFileDirectory(dir.c_str());
  }
  void stop() {
    if (engine == nullptr) return;
    storage()->disableUpdates();
    delete engine;
    engine = nullptr;
  }

  QelResource* make(const char* szName) {
    QelImmStr strName(szName, QelStructure::current);
    return structure().createResource(strName.getHandle(), 0, nullptr);
  }
  QelResource* makeGroup(const char* szName) {
    QelImmStr strName(szName, QelStructure::current);
    QelImmStr strNature("Basic", QelStructure::current);
    return structure().createResource(strName.getHandle(), 0,
                                      structure().locateResourceGroupFactory(strNature.getHandle()));
  }

  // Records the model: the first snapshot writes every saved record, which
  // the test may then change before the snapshot kept is recorded.
  void writeRecords() { recordSnapshot("scratch.snap"); }
  Bytes recordSnapshot(const char* szName = "model.snap") {
    const std::string path = dir + szName;
    IFile file;
    EXPECT_NE(IFile::fopen(path.c_str(), "wb", &file), nullptr);
    EXPECT_EQ(QELsimulationRecordSnapshot(engine, &file), 0);
    IFile::fclose(&file);
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A new engine restores the bytes as a snapshot file; the worst code.
  Qel_Int restoreInNewEngine(const Bytes& bytes) {
    stop();
    start();
    const std::string path = dir + "restore.snap";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    IFile file;
    if (IFile::fopen(path.c_str(), "rb", &file) == nullptr) return -1;
    const Qel_Int rc = restore(&file);
    IFile::fclose(&file);
    return rc;
  }
  // The storage's error lines go to standard output: kept in errorLines.
  Qel_Int restore(IFile* pFile) {
    IString set, level, version, location;
    int fPlayback = 0;
    ::testing::internal::CaptureStdout();
    Qel_Int rc = QELsimulationInitLoad(engine, set, level, version, location, pFile, &fPlayback);
    if (rc < 8) rc = QELsimulationLoad(engine);
    if (rc < 8) rc = QELsimulationRestore(engine);
    errorLines = ::testing::internal::GetCapturedStdout();
    return rc;
  }
  uint32_t reason() { return engine->getContext()->getRetCodeReason(); }

  std::string dir;
  std::string errorLines;
  Qel_ZANDU* engine = nullptr;
};

bool traced(const std::string& text) {
  for (unsigned i = 0; i < qel_host_trace_count(); ++i)
    if (text == qel_host_trace_line(i, nullptr, nullptr)) return true;
  return false;
}

TEST_F(RestoreTest, AnUndamagedSnapshotComesBackWhole) {
  QelResource* a = make("a");
  a->setVar("x", 7, "a text of more than fifteen characters");
  makeGroup("g");
  ASSERT_NE(QelAgentProxy::create("agent1"), nullptr);
  const Bytes bytes = recordSnapshot();
  EXPECT_EQ(bytes.size(), storage()->getSnapshotSize());
  ASSERT_EQ(restoreInNewEngine(bytes), 0);
  QelResource* r = structure().locateResource("a");
  ASSERT_NE(dynamic_cast<QelResourceInstance*>(r), nullptr);
  const QelResource::Variable* x = r->locateVariable(structure().locateHandle("x"));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->getNumber(), 7u);
  EXPECT_STREQ(x->getText().getText(), "a text of more than fifteen characters");
  EXPECT_NE(dynamic_cast<QelBasicGroupInstance*>(structure().locateResource("g")), nullptr);
  EXPECT_NE(structure().locateResource("agent1"), nullptr);
}

// The stream holds exactly its descriptor, nodes and segments: a part
// repeated, dropped or trailing is refused before any object is made.
TEST_F(RestoreTest, ASnapshotOfAnotherLengthIsRefused) {
  make("a");
  make("b");
  const Bytes good = recordSnapshot();
  const size_t kDescriptor = 2140, kNode = 1036;
  ASSERT_GT(good.size(), kDescriptor + kNode + 8000);
  struct Case {
    const char* szWhat;
    Bytes bytes;
  };
  auto repeated = [&](size_t uAt, size_t uLength) {
    Bytes b(good.begin(), good.begin() + static_cast<long>(uAt + uLength));
    b.insert(b.end(), good.begin() + static_cast<long>(uAt), good.end());
    return b;
  };
  auto dropped = [&](size_t uAt, size_t uLength) {
    Bytes b = good;
    b.erase(b.begin() + static_cast<long>(uAt), b.begin() + static_cast<long>(uAt + uLength));
    return b;
  };
  Bytes trailing = good;
  trailing.push_back('\0');
  const Case cases[] = {
      {"a node image repeated", repeated(kDescriptor, kNode)},
      {"a segment's bytes repeated", repeated(kDescriptor + kNode + 4000, 4000)},
      {"a word repeated in a segment", repeated(kDescriptor + kNode + 100, 4)},
      {"a word dropped from a segment", dropped(kDescriptor + kNode + 100, 4)},
      {"a trailing byte", trailing},
      {"the last byte dropped", dropped(good.size() - 1, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(restoreInNewEngine(c.bytes), 8) << c.szWhat;
    EXPECT_EQ(reason(), kNotValid) << c.szWhat;
    EXPECT_EQ(structure().locateResource("a"), nullptr) << c.szWhat;
    EXPECT_NE(errorLines.find("!!!!Error: "), std::string::npos) << c.szWhat;
  }
}

// A memory file cannot tell its length: the end is found by reading on.
TEST_F(RestoreTest, ATrailingByteInAMemoryFileIsRefused) {
  make("a");
  IFile file;
  ASSERT_NE(IFile::fopen(nullptr, "wb", &file), nullptr);
  ASSERT_EQ(QELsimulationRecordSnapshot(engine, &file), 0);
  IFile::fwrite("", 1, 1, &file);
  IFile::fclose(&file);
  ASSERT_NE(IFile::fopen(nullptr, "rb", &file), nullptr);
  EXPECT_EQ(restore(&file), 8);
  EXPECT_EQ(reason(), kNotValid);
  IFile::fclose(&file);
}

// A second record for a name the restore has entered already is refused:
// the first resource keeps its name and its links; the second is deleted
// before anything could link to it.
TEST_F(RestoreTest, ASecondRecordForATakenNameIsRefused) {
  struct Case {
    const char* szKind;
    QelResource* (RestoreTest::*make)(const char*);
  };
  const Case cases[] = {
      {"group", &RestoreTest::makeGroup},
      {"agent proxy", nullptr},
  };
  for (const Case& c : cases) {
    QelResource* a = make("a");
    a->setVar("x", 3, nullptr);
    make("b");
    QelResource* other = c.make != nullptr ? (this->*c.make)("other") : QelAgentProxy::create("other");
    ASSERT_NE(other, nullptr) << c.szKind;
    writeRecords();
    recordOf(other)->hId = recordOf(a)->hId;
    ASSERT_EQ(restoreInNewEngine(recordSnapshot()), 8) << c.szKind;
    EXPECT_EQ(reason(), kNotValid) << c.szKind;
    EXPECT_EQ(errorLines, "!!!!Error: RESOURCE a\n") << c.szKind;
    QelResource* r = structure().locateResource("a");
    ASSERT_NE(dynamic_cast<QelResourceInstance*>(r), nullptr) << c.szKind;
    EXPECT_STREQ(r->getId().getText(), "a");
    ASSERT_NE(r->locateVariable(structure().locateHandle("x")), nullptr) << c.szKind;
    EXPECT_NE(structure().locateResource("b"), nullptr) << c.szKind << ": the rest is restored";
    EXPECT_EQ(structure().locateResource("other"), nullptr) << c.szKind;
    // The next case starts from a fresh engine.
    stop();
    start();
  }
}

// A resource of the name from before the restore gives way to the saved one.
TEST_F(RestoreTest, ALiveNamesakeGivesWayToTheRestoredResource) {
  makeGroup("a");
  recordSnapshot();
  stop();
  start();
  make("a");
  const std::string path = dir + "model.snap";
  IFile file;
  ASSERT_NE(IFile::fopen(path.c_str(), "rb", &file), nullptr);
  EXPECT_EQ(restore(&file), 0);
  IFile::fclose(&file);
  EXPECT_NE(dynamic_cast<QelBasicGroupInstance*>(structure().locateResource("a")), nullptr);
}

// Variables saved twice: the first value stays, the repeat is skipped and
// traced once; an empty variable is no variable.
TEST_F(RestoreTest, AVariableSavedTwiceKeepsItsFirstValue) {
  QelResource* a = make("a");
  a->setVar("x", 1, nullptr);
  a->setVar("y", 2, nullptr);
  a->setVar("z", 3, nullptr);
  writeRecords();
  typedef QelPersistentRecord::Resource::VariablesSection::Block Block;
  QelPersistentRecord::Resource* pRecord = recordOf(a);
  Block* pBlock = liveRecord<Block>(pRecord->variablesSection.firstBlock());
  ASSERT_NE(pBlock, nullptr);
  ASSERT_EQ(pRecord->variablesSection.numberOfElements(), 3u);
  // Saved in reverse order of creation: z, y, x. The y and x slots name z.
  const QelPersistent::Handle hZ = pBlock->elem[0].hId;
  pBlock->elem[1] = {hZ, 0, 0};
  pBlock->elem[2] = {hZ, 9, 0};
  ASSERT_EQ(restoreInNewEngine(recordSnapshot()), 0);
  QelResource* r = structure().locateResource("a");
  ASSERT_NE(r, nullptr);
  const QelResource::Variable* z = r->locateVariable(structure().locateHandle("z"));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->getNumber(), 3u);
  EXPECT_EQ(r->getNumOfPersistentVars(), 1u);
  EXPECT_TRUE(traced("Restored resource a: variable z saved twice, the repeat skipped"));
}

// Text sections: blocks or characters beyond what the text's length needs,
// or a chain that meets a block twice, are refused; the text is not interned, and what
// referred to it restores without it.
TEST_F(RestoreTest, ATextSectionThatDoesNotFitItsLengthIsRefused) {
  typedef QelImmStr::String::PersistentDescriptor TextRecord;
  typedef QelPersistentDescriptorTextSection<16>::Block Block;
  struct Case {
    const char* szWhat;
    void (*damage)(TextRecord*, Block* pFirst);
  };
  const Case cases[] = {
      {"a block leading back to itself, with a large count",
       [](TextRecord* p, Block* pFirst) {
         pFirst->pNext = p->textSection.firstBlock();
         p->uTextLength = 0x7FFFFFF0u;
         const_cast<uint32_t&>(p->textSection.numberOfElements()) = 0xFFFFFFF0u;
       }},
      {"the second block leading back to the first",
       [](TextRecord* p, Block* pFirst) {
         liveRecord<Block>(pFirst->pNext)->pNext = p->textSection.firstBlock();
         p->uTextLength = 60;
         const_cast<uint32_t&>(p->textSection.numberOfElements()) = 64;
       }},
      {"two blocks for a text of three characters", [](TextRecord* p, Block*) { p->uTextLength = 3; }},
      // Its key would compare 17 bytes of a text of 20.
      {"twenty characters for a length of 17", [](TextRecord* p, Block*) { p->uTextLength = 17; }},
  };
  for (const Case& c : cases) {
    QelResource* a = make("a");
    a->setVar("x", 5, "twenty characters...");
    writeRecords();
    TextRecord* pText = textRecord("twenty characters...");
    ASSERT_NE(pText, nullptr);
    Block* pFirst = liveRecord<Block>(pText->textSection.firstBlock());
    ASSERT_NE(pFirst, nullptr);
    c.damage(pText, pFirst);
    EXPECT_EQ(restoreInNewEngine(recordSnapshot()), 8) << c.szWhat;
    EXPECT_EQ(reason(), kNotValid) << c.szWhat;
    EXPECT_EQ(errorLines, "!!!!Error: TEXT\n") << c.szWhat;
    QelResource* r = structure().locateResource("a");
    ASSERT_NE(r, nullptr) << c.szWhat;
    EXPECT_EQ(structure().locateHandle("twenty characters..."), nullptr) << c.szWhat;
    const QelResource::Variable* x = r->locateVariable(structure().locateHandle("x"));
    ASSERT_NE(x, nullptr) << c.szWhat;
    EXPECT_EQ(x->getNumber(), 5u) << c.szWhat;
    EXPECT_TRUE(x->getText().isNull()) << c.szWhat;
    stop();
    start();
  }
}

}  // namespace
