// The files of a configuration set: the location, the map member, the set
// file and the part files, and every error that reading them raises.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/qelcfg.h"
#include "config/qelcfg_path.h"
#include "config/qelcfg_text.h"

using QelConfigText::LineReader;
using QelConfigText::stripLeading;
using QelConfigText::stripTrailing;
using QelConfigText::upper;
using QelConfigText::word;

namespace {

typedef QelConfig::Manager::ConfigReadError ConfigReadError;

// "<name>: ERROR <errno>: <description>".
IString fileError(const std::string& strName, int nErrno) {
  std::string s = strName + ": ERROR " + std::to_string(nErrno) + ": " + strerror(nErrno);
  return IString(s.c_str());
}

// readConfig catches this error and turns it into the work item's return code. The noreturn mark
// matters in readConfigSet, whose last type branch ends here with partType unassigned.
[[noreturn]] void fail(QelDataVector::RetCodeReason nReason, const std::string& strDetails) {
  throw ConfigReadError(nReason, IString(strDetails.c_str()));
}

// Every file of a set lies under the configuration directory.
FILE* openFile(const std::string& strName, const char* szMode, QelDataVector::RetCodeReason nReason) {
  // Cleared first, so an open that returns null without setting errno reports 0 and not a number
  // left by an earlier call.
  errno = 0;
  FILE* pFile = QelConfinedPath::open(QelConfinedPath::ConfigLocation, strName.c_str(), szMode);
  if (pFile == nullptr) throw ConfigReadError(nReason, fileError(strName, errno));
  return pFile;
}

std::string str(const IString& s) { return s.empty() ? std::string() : std::string(s.c_str()); }

}  // namespace

// Splits a location into a prefix that memberName completes and the full name of the map. The
// quoted 'A.B(MAP)' gives the prefix 'A.B( and the map 'A.B(MAP)'; without a parenthesis the whole
// text is the prefix and kMapMember is appended for the map. Null or blank input is refused.
void QelConfig::Manager::parseConfigLocation(IString& strConfigPDS, IString& strConfigMAP,
                                             const char* szConfigLocation) {
  const std::string strPassed = szConfigLocation != nullptr ? szConfigLocation : "";
  std::string t = stripTrailing(stripLeading(strPassed));
  if (t.empty()) fail(QelDataVector::rsnInvalidConfigLocation, strPassed);
  if (t[0] == '\'') {
    // The closing quote must end the location; it is dropped, the opening
    // one stays.
    if (t.size() < 2 || t.rfind('\'') != t.size() - 1) fail(QelDataVector::rsnInvalidConfigLocation, strPassed);
    t.erase(t.size() - 1);
  }
  // The location comes from a work item: it stays under the configuration
  // directory.
  if (!QelConfinedPath::isConfined(t.c_str() + (t[0] == '\'' ? 1 : 0)))
    fail(QelDataVector::rsnInvalidConfigLocation, strPassed);
  std::string pds, map;
  size_t p = t.find('(');
  if (p != std::string::npos) {
    size_t q = t.find(')');
    // q must be at least p + 2, so the parentheses hold a character or more: A(M) has p = 1 and q
    // = 3 and passes, A() has q = 2 and is refused, as is a closing parenthesis that comes first.
    if (q == std::string::npos || q < p + 2) fail(QelDataVector::rsnInvalidConfigLocation, strPassed);
    pds = t.substr(0, p + 1);
    map = t;
  } else {
    pds = t;
    map = t + kMapMember;
  }
  if (map[0] == '\'') map += '\'';
  strConfigPDS = pds.c_str();
  strConfigMAP = map.c_str();
}

// Joins prefix and member, then closes what the prefix left open: 'A.B( and SET1 become
// 'A.B(SET1)', while cfg/ and SET1 become cfg/SET1. No separator is inserted between the two.
IString QelConfig::Manager::memberName(const IString& strConfigPDS, const IString& strMember) {
  const std::string pds = str(strConfigPDS);
  const std::string member = str(strMember);
  std::string name = pds + member;
  // Member names stay inside the location.
  if (member.find('/') != std::string::npos || member == "..")
    fail(QelDataVector::rsnConfigPartIsNotValid, name);
  if (!pds.empty() && pds.back() == '(') name += ')';
  if (!name.empty() && name[0] == '\'') name += '\'';
  return IString(name.c_str());
}

// Finds the first map line whose first word equals the id, ignoring case and surrounding blanks,
// and takes its third word as the member of the set file. The id prod picks SET1 from the line
// PROD X SET1; the second word is not looked at.
void QelConfig::Manager::getConfigSet(const char* szConfigId, IString& strConfigSET, const IString& strConfigPDS,
                                      const IString& strConfigMAP) {
  const std::string map = str(strConfigMAP);
  FileCloser file(openFile(map, "r", QelDataVector::rsnConfigMapCouldNotBeOpened));
  const std::string strPassed = szConfigId != nullptr ? szConfigId : "";
  const std::string key = upper(stripTrailing(stripLeading(strPassed)));

  LineReader reader(file.get());
  std::string line;
  bool fTooLong = false;
  bool fFound = false;
  std::string member;
  while (reader.next(line, fTooLong)) {
    if (QelConfigText::isComment(line)) continue;
    if (fTooLong) fail(QelDataVector::rsnConfigMapIsNotValid, map);
    if (upper(word(line, 1)) != key) continue;
    fFound = true;
    member = word(line, 3);
    break;
  }
  if (!fFound) {
    // The loop ends without a match at the end of the file and on a read error alike; ferror tells
    // them apart, so a broken read is not reported as an unknown id.
    if (ferror(file.get())) throw ConfigReadError(QelDataVector::rsnConfigMapReadError, fileError(map, errno));
    fail(QelDataVector::rsnConfigIdNotFound, map + ": " + strPassed);
  }
  if (member.empty()) fail(QelDataVector::rsnConfigMapIsNotValid, map);
  // A zero byte would cut the name short: no file has such a name.
  if (member.find('\0') != std::string::npos) fail(QelDataVector::rsnConfigPartIsNotValid, str(strConfigPDS) + member);
  strConfigSET = memberName(strConfigPDS, IString(member.c_str()));
}

// Registers each part line as soon as it is checked, so an error further down leaves earlier parts
// registered; readConfig takes them back through cancelConfigUpdate.
void QelConfig::Manager::readConfigSet(WorkItem* pWorkItem, const IString& strConfigSET,
                                       const IString& strConfigPDS, int& fNewPartsFound) {
  const std::string set = str(strConfigSET);
  FileCloser file(openFile(set, "r", QelDataVector::rsnConfigSetCouldNotBeOpened));
  iv_strNewConfigLevel.erase();
  iv_strNewConfigVersion.erase();

  LineReader reader(file.get());
  std::string line;
  bool fTooLong = false;
  bool fPartLineFound = false;
  while (reader.next(line, fTooLong)) {
    if (QelConfigText::isComment(line)) continue;
    const std::string lineError = set + ": " + QelConfigText::withoutTerminator(line);
    // A line beyond the buffer is refused whole, not read as two lines.
    if (fTooLong) fail(QelDataVector::rsnConfigSetInvalidPartType, lineError);
    size_t eq = line.find('=');
    // Only the two known keywords are taken here. Another line with an equals sign falls through
    // as a part line, so a signature such as AB= is still accepted.
    if (eq != std::string::npos) {
      const std::string keyword = upper(stripTrailing(line.substr(0, eq)));
      const std::string value = stripTrailing(stripLeading(line.substr(eq + 1)));
      if (keyword == "VERSION") {
        iv_strNewConfigVersion = value.c_str();
        continue;
      }
      if (keyword == "CFGLEVEL") {
        iv_strNewConfigLevel = value.c_str();
        continue;
      }
    }
    const std::string name = word(line, 1);
    const std::string type = upper(word(line, 2));
    const std::string signature = word(line, 3);
    if (name.empty()) fail(QelDataVector::rsnConfigSetMissingPartId, lineError);
    if (type.empty()) fail(QelDataVector::rsnConfigSetMissingPartType, lineError);
    Part::Type partType;
    if (type == "STRUCTURE")
      partType = Part::Structure;
    else if (type == "SCHEDULE")
      partType = Part::Schedule;
    else
      fail(QelDataVector::rsnConfigSetInvalidPartType, lineError);
    if (signature.empty()) fail(QelDataVector::rsnConfigSetMissingPartSignature, lineError);
    if (name.find('\0') != std::string::npos) fail(QelDataVector::rsnConfigPartIsNotValid, str(strConfigPDS) + name);
    fPartLineFound = true;

    const IString strPartName(name.c_str());
    const IString strConfigPART = memberName(strConfigPDS, strPartName);
    // P1 with type STRUCTURE and signature S1 under cfg/ gets the id cfg/P1.STRUCTURE.S1. A
    // changed signature gives another id: registerPartLine then reads the file as a new part, and
    // the old one is left over as obsolete.
    const std::string partId = str(strConfigPART) + "." + type + "." + signature;
    registerPartLine(pWorkItem, strPartName, partType, strConfigPART, IString(partId.c_str()), fNewPartsFound);
  }
  if (ferror(file.get())) throw ConfigReadError(QelDataVector::rsnConfigSetReadError, fileError(set, errno));
  // A set without parts is a warning, not an error: if it states a level, the read goes on and
  // endRead counts the current parts as obsolete.
  if (!fPartLineFound && pWorkItem != nullptr)
    pWorkItem->setRetCode(QelDataVector::rcWarning, QelDataVector::rsnConfigSetNoPartsFound, set.c_str());
  if (iv_strNewConfigLevel.empty()) fail(QelDataVector::rsnConfigSetNoConfigLevelDefined, set);
}

// Reads three leading words first: the first tells the byte order, the third states the length.
// Then the stated number of bytes is read from the start into a malloc buffer, which passes to the
// returned PartData.
QelConfig::PartData* QelConfig::Manager::readConfigPartFile(const IString& strConfigPART) {
  const std::string part = str(strConfigPART);
  FileCloser file(openFile(part, "rb", QelDataVector::rsnConfigPartCouldNotBeOpened));
  FILE* f = file.get();

  // A short read is an invalid part at the end of the file, a read error
  // otherwise.
  auto shortRead = [&]() {
    if (feof(f)) fail(QelDataVector::rsnConfigPartIsNotValid, part);
    throw ConfigReadError(QelDataVector::rsnConfigPartReadError, fileError(part, errno));
  };

  uint32_t words[3];
  errno = 0;
  if (fread(words, 1, sizeof words, f) != sizeof words) shortRead();
  uint32_t uLength = words[2];
  if (words[0] == QelDataVector::boOtherOrder)
    QelDataVector::translate(uLength);
  else if (words[0] != QelDataVector::boSameOrder)
    fail(QelDataVector::rsnConfigPartIsNotValid, part);

  // The stated length must hold the prefix and lie inside the file.
  errno = 0;
  if (fseek(f, 0, SEEK_END) != 0) throw ConfigReadError(QelDataVector::rsnConfigPartReadError, fileError(part, errno));
  long nFileSize = ftell(f);
  if (nFileSize < 0) throw ConfigReadError(QelDataVector::rsnConfigPartReadError, fileError(part, errno));
  // Checked before allocating, so the file size bounds the request: with 5000 bytes on disk a
  // stated 6000 is refused. A smaller length that holds the prefix is accepted, and the bytes
  // after it are not read.
  if (uLength < sizeof(QelDataVector::Prefix) || uLength > static_cast<unsigned long>(nFileSize))
    fail(QelDataVector::rsnConfigPartIsNotValid, part);
  // The prefix belongs to the data, so reading restarts at byte 0. rewind also clears the stream's
  // end and error marks, so shortRead judges the second read alone.
  rewind(f);

  void* pData = malloc(uLength);
  if (pData == nullptr) throw std::bad_alloc();
  errno = 0;
  if (fread(pData, 1, uLength, f) != uLength) {
    free(pData);
    shortRead();
  }
  return new PartData(pData, uLength);
}
