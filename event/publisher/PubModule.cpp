// PubModule parameters and configuration file readers.
#include "PubModule.h"

#include <strings.h>

#include <cstring>
#include <ctime>

#include "PubError.h"
#include "publisher_trace.h"
#include "util/qel_time.h"

// Keeps one publisher's settings in a fixed table of owned key/value entries and reads single
// values from key=value files. setParam falls back on addParam, both trace through traceParam, and
// isSecretKey decides there and in readFileParam whether a value is masked. getParam scans the
// table from the front, so the order of adding decides between duplicates. checkFileParam builds
// on readFileParam and turns its null result into a PubError. The file readers are static and
// leave the table alone.
PubModule::PubModule()
    : iv_pubPlugin(nullptr),
      iv_parameterNumber(0),
      iv_publisherName(nullptr),
      iv_publisher(nullptr),
      iv_enabled(0),
      iv_loaded(0),
      iv_time(0) {
  for (PubKeyValue*& p : iv_parameterArray) p = nullptr;
}

PubModule::~PubModule() {
  for (int i = 0; i < iv_parameterNumber; ++i) delete iv_parameterArray[i];
  delete[] iv_publisherName;
}

void PubModule::setPublisherName(const char* name) {
  delete[] iv_publisherName;
  iv_publisherName = nullptr;
  if (name == nullptr) return;
  iv_publisherName = new char[strlen(name) + 1];
  strcpy(iv_publisherName, name);
}

bool PubModule::isSecretKey(const char* key) {
  if (key == nullptr) return false;
  size_t n = strlen(key);
  for (const char* end : {"password", "passwd", "pwd"}) {
    size_t m = strlen(end);
    // The length test comes first so that key + n - m cannot point before the key. For
    // "reporting-dorbex-password" n is 25 and m is 8, so the comparison starts at offset 17.
    if (n >= m && strcasecmp(key + n - m, end) == 0) return true;
  }
  return false;
}

// Neither key nor value may be null, since both are joined into a std::string; addParam and
// setParam check this before they call.
void PubModule::traceParam(const char* op, const char* key, const char* value) const {
  std::string t = std::string("PubModule::") + op + "() Name: " +
                  (iv_publisherName != nullptr ? iv_publisherName : "") + " Param: " + key +
                  " : Value: " + (isSecretKey(key) ? "***" : value);
  publisher_trace(t.c_str());
}

void PubModule::addParam(const char* key, const char* value) {
  if (key == nullptr || value == nullptr || *key == 0 || *value == 0) return;
  if (iv_parameterNumber >= PUB_MAX_PARAMS) {
    publisher_trace((std::string("PubModule::addParam() parameter table full, dropped: ") + key).c_str());
    return;
  }
  // The entry holds copies of both texts. A key that is already present gets a second entry, which
  // getParam does not reach behind the first.
  iv_parameterArray[iv_parameterNumber++] = new PubKeyValue(key, value);
  traceParam("addParam", key, value);
}

void PubModule::setParam(const char* key, const char* value) {
  if (key == nullptr || value == nullptr || *key == 0 || *value == 0) return;
  for (int i = 0; i < iv_parameterNumber; ++i) {
    if (strcmp(iv_parameterArray[i]->getKey(), key) == 0) {
      delete iv_parameterArray[i];
      iv_parameterArray[i] = new PubKeyValue(key, value);
      traceParam("setParam", key, value);
      return;
    }
  }
  addParam(key, value);
}

const char* PubModule::getParam(const char* key) const {
  if (key == nullptr) return nullptr;
  for (int i = 0; i < iv_parameterNumber; ++i)
    if (strcmp(iv_parameterArray[i]->getKey(), key) == 0) return iv_parameterArray[i]->getValue();
  return nullptr;
}

void PubModule::loaded(int flag) {
  // Zero means that no time is set, so the first call stamps it even when flag is 0. Later calls
  // keep it unless setTime(0) came between.
  if (iv_time == 0) {
    struct timespec now;
    qel_getCurrentTime(&now, 0, 0);
    iv_time = static_cast<long>(now.tv_sec);
  }
  iv_loaded = flag;
}

void PubModule::stripWhiteSpace(std::string& s) {
  const char* ws = " \t\n\r\v\f";
  size_t first = s.find_first_not_of(ws);
  // Text made up only of white space is left unchanged, not emptied.
  if (first == std::string::npos) return;
  if (first > 0) s.erase(0, first);
  size_t last = s.find_last_not_of(ws);
  if (last + 1 < s.size()) s.erase(last + 1);
}

void PubModule::upperCase(std::string& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

// Null and empty names pass, as they hold no character to reject.
int PubModule::validateName(const char* name) {
  if (name == nullptr) return 0;
  for (const char* p = name; *p != 0; ++p) {
    char c = *p;
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!ok) return 1;
  }
  return 0;
}

char* PubModule::readFileParam(const char* fileName, const char* key) {
  if (fileName == nullptr) {
    publisher_trace("PubModule::readFileParam() fileName empty - exit");
    return nullptr;
  }
  if (key == nullptr) {
    publisher_trace("PubModule::readFileParam() paramName empty - exit");
    return nullptr;
  }
  publisher_trace((std::string("PubModule::readFileParam(start) read config file: ") + fileName).c_str());
  char* result = nullptr;
  FILE* f = fopen(fileName, "r");
  FileCloser closer(f);
  if (f != nullptr) {
    char buf[1024];
    while (result == nullptr && fgets(buf, sizeof buf, f) != nullptr) {
      std::string line(buf);
      stripWhiteSpace(line);
      // After stripping, "a=b" with its 3 characters is the shortest useful line. A '#' drops the
      // whole line wherever it stands, even inside a value.
      if (line.size() <= 2 || line.find('#') != std::string::npos) continue;
      // Only the first '=' splits the line: "Path = /x=y" gives the key "Path" and the value
      // "/x=y".
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      stripWhiteSpace(k);
      stripWhiteSpace(v);
      // An empty value does not count, so the search goes on to a later line with the same key.
      if (k == key && !v.empty()) {
        result = new char[v.size() + 1];
        memcpy(result, v.c_str(), v.size() + 1);
      }
    }
  }
  std::string t = std::string("PubModule::readFileParam(end) ") + key + "=";
  if (result == nullptr) t += "NULL";
  else t += isSecretKey(key) ? "***" : result;
  publisher_trace(t.c_str());
  return result;
}

void PubModule::checkFileParam(const char* configFile, const char* moduleName, const char* key) {
  // There is no return here: a null file or key makes readFileParam return null, which leads to
  // the throw below. A null moduleName alone passes when the key has a value.
  if (configFile == nullptr || moduleName == nullptr || key == nullptr)
    publisher_trace("PubModule::checkFileParam() input error");
  char* value = readFileParam(configFile, key);
  if (value != nullptr) {
    delete[] value;
    return;
  }
  const char* cfg = configFile != nullptr ? configFile : "";
  const char* k = key != nullptr ? key : "";
  const char* name = moduleName != nullptr ? moduleName : "";
  publisher_trace((std::string("PubModule::checkFileParam() value for parameter '") + k +
                   "' missing in config file " + cfg).c_str());
  std::string detail = std::string("'") + cfg + "' Parameter Name: " + k;
  PUB_SYSMSG(21, detail.c_str());
  cu_error_t* e = publisher_pkgError(PUB_ERROR_ID, 128, "PubModule::checkFileParam", __LINE__, __FILE__,
                                     nullptr, k, cfg, name);
  throw PubError(126, "parameter missing", e);
}
