// An update of 100,000 changed objects to the per-image-file media, beside
// plain loops writing the same files: one fopen/fwrite/fclose each, and the
// same with the flush and rename that a crash-safe write needs; and the first
// update of as many new objects beside the next one that changes them all. The media
// directory is QEL_BENCH_DIR, else a new directory under /tmp.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "persistent/QelPersistentMediaAccess.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStore.h"

namespace {

using QelPersistent::Storage;

class BenchObject : public QelPersistentInstance<BenchObject> {
 public:
  struct PersistentDescriptor : QelPersistentStorageRegion<PersistentDescriptor>::Element {
    uint32_t uId;
    uint32_t uValue;
    uint32_t uWords[4];
  };
  struct Factory {
    static BenchObject* restoreObject(const PersistentDescriptor*) { return nullptr; }
    static constexpr void (*completeRestoreMethod)(BenchObject*) = nullptr;
  };
  explicit BenchObject(uint32_t id) : uId(id) {}
  void setupPersistentDescriptor(PersistentDescriptor* d) {
    d->uId = uId;
    d->uValue = uValue;
    std::memset(d->uWords, 0, sizeof d->uWords);
  }
  void changed() { QelPersistentStore<BenchObject>::current->handleUpdate(this); }
  uint32_t uId, uValue = 0;
};

struct Registration {
  Registration() { Storage::registerStore(10, &QelPersistentStore<BenchObject>::create); }
} s_registration;

const int kObjects = 100000;

// A fresh directory under QEL_BENCH_DIR (or /tmp), removed with its images.
qel::testsupport::TempDir benchDir() {
  const char* base = getenv("QEL_BENCH_DIR");
  return qel::testsupport::TempDir("qelbench", base != nullptr ? base : "/tmp");
}

// The images of one full update: their file names and sizes.
struct Images {
  std::vector<std::pair<std::string, size_t>> files;
};

Images s_images;

void BM_StorageUpdate(benchmark::State& state) {
  const qel::testsupport::TempDir tmp = benchDir();
  const std::string& dir = tmp.path;
  {
    Storage storage(QelPersistent::MEDIA_FILES, 4000);
    storage.setMediaDirectory(dir.c_str());
    std::vector<std::unique_ptr<BenchObject>> objects;
    objects.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i) objects.push_back(std::make_unique<BenchObject>(i));
    storage.completeUpdate(storage.update(0));
    s_images.files.clear();
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') {
          std::string path = dir + "/" + e->d_name;
          FILE* f = fopen(path.c_str(), "rb");
          fseek(f, 0, SEEK_END);
          s_images.files.emplace_back(e->d_name, static_cast<size_t>(ftell(f)));
          fclose(f);
        }
      closedir(d);
    }
    for (auto _ : state) {
      for (auto& p : objects) {
        ++p->uValue;
        p->changed();
      }
      storage.completeUpdate(storage.update(0));
    }
    state.counters["images"] = static_cast<double>(s_images.files.size());
    objects.clear();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjects);
}

void writeImages(const std::string& dir, bool fSafe) {
  static std::vector<char> data(8192, 'x');
  for (const auto& f : s_images.files) {
    const std::string path = dir + "/" + f.first;
    if (!fSafe) {
      FILE* p = fopen(path.c_str(), "wb");
      fwrite(data.data(), f.second, 1, p);
      fclose(p);
      continue;
    }
    const std::string tmp = path + ".NEW";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (write(fd, data.data(), f.second) < 0) abort();
    fsync(fd);
    close(fd);
    rename(tmp.c_str(), path.c_str());
  }
  if (fSafe) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    fsync(fd);
    close(fd);
  }
}

void BM_PlainFileLoop(benchmark::State& state) {
  if (s_images.files.empty()) {
    state.SkipWithError("runs after BM_StorageUpdate");
    return;
  }
  const qel::testsupport::TempDir tmp = benchDir();
  const std::string& dir = tmp.path;
  for (auto _ : state) writeImages(dir, state.range(0) != 0);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjects);
}

// The first update of 100,000 new objects without writing (their records
// made, every handle entered into the object map), beside its anchor: the
// next update of the same objects, every one changed, which rewrites the
// records in place and enters nothing.
void BM_FirstUpdateOfNewObjects(benchmark::State& state) {
  const bool fNew = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Storage storage(QelPersistent::MEDIA_FILES, 4000);
      std::vector<std::unique_ptr<BenchObject>> objects;
      objects.reserve(kObjects);
      for (int i = 0; i < kObjects; ++i) objects.push_back(std::make_unique<BenchObject>(i));
      if (!fNew) {
        storage.update(1);
        for (auto& p : objects) {
          ++p->uValue;
          p->changed();
        }
      }
      state.ResumeTiming();
      storage.update(1);
      state.PauseTiming();
      objects.clear();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjects);
}

BENCHMARK(BM_StorageUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstUpdateOfNewObjects)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFileLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
