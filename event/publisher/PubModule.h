// PubModule: one configured publisher as its loader sees it: its name, up to
// 15 key/value parameters in the order they were added, the loaded plug-in
// and the publisher object the plug-in made, and its flags. It also carries
// the readers of a publisher's own key=value configuration file.
//
// Parameter keys compare exactly. Values of keys ending in "password",
// "passwd" or "pwd" (in any case) are traced as "***". A module is set up by
// one thread before it is used; nothing here locks.
#pragma once

#include <cstdio>
#include <string>

class PubPlugin;

#define PUB_MAX_PARAMS 15

class PubModule {
 public:
  class PubKeyValue {
   public:
    PubKeyValue(const char* key, const char* value) : iv_key(key), iv_value(value) {}
    const char* getKey() const { return iv_key.c_str(); }
    const char* getValue() const { return iv_value.c_str(); }

   private:
    std::string iv_key;
    std::string iv_value;
  };

  // Closes its file on every exit path.
  class FileCloser {
   public:
    explicit FileCloser(FILE* f) : iv_pFile(f) {}
    ~FileCloser() {
      if (iv_pFile != nullptr) fclose(iv_pFile);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

   private:
    FILE* iv_pFile;
  };

  PubModule();
  // Releases the parameters and the name; the plug-in is released by destroyDLL.
  ~PubModule();
  PubModule(const PubModule&) = delete;
  PubModule& operator=(const PubModule&) = delete;

  void setPublisherName(const char* name);
  const char* getPublisherName() const { return iv_publisherName; }
  void setPublisher(void* publisher) { iv_publisher = publisher; }
  void* getPublisher() const { return iv_publisher; }

  // Appends a parameter (both texts non-empty); a full table takes nothing.
  void addParam(const char* key, const char* value);
  // Replaces the value of the first entry with that key in its slot, else appends.
  void setParam(const char* key, const char* value);
  // The value of the first entry with that key, or null; valid until replaced.
  const char* getParam(const char* key) const;
  int getParamNumber() const { return iv_parameterNumber; }

  void enable(int flag) { iv_enabled = flag; }
  int isEnabled() const { return iv_enabled; }
  // Stores the flag; the time of the first call is kept.
  void loaded(int flag);
  int isLoaded() const { return iv_loaded; }
  void setTime(long t) { iv_time = t; }
  long getTime() const { return iv_time; }

  // The value of key in a key=value file as a new text (delete[]), or null.
  static char* readFileParam(const char* fileName, const char* key);
  // Throws PubError 126 when key has no value in configFile.
  static void checkFileParam(const char* configFile, const char* moduleName, const char* key);
  static void stripWhiteSpace(std::string& s);
  static void upperCase(std::string& s);
  // 0 when every character is a digit, an ASCII letter or "_"; 1 otherwise.
  static int validateName(const char* name);
  // True for keys whose values the traces hide.
  static bool isSecretKey(const char* key);

  // Life cycle of the plug-in (load, init, test, publish, destroy); failures
  // are thrown as PubError.
  void initDLL();
  void testDLL();
  void publish(void* event);
  void destroyDLL();

 private:
  // Loads the plug-in after the parameter checks of initDLL and testDLL.
  void checkAndLoad(const char* method);
  void traceParam(const char* op, const char* key, const char* value) const;

  PubPlugin* iv_pubPlugin;                        // owned; null until loaded
  PubKeyValue* iv_parameterArray[PUB_MAX_PARAMS];  // owned entries
  int iv_parameterNumber;
  char* iv_publisherName;  // owned
  void* iv_publisher;      // the plug-in's, deleted by its destroy entry
  int iv_enabled;
  int iv_loaded;
  long iv_time;
};
