#include "HEX.h"

IString HEX(uint32_t uNumber, IBoolean fNoDec) {
  const IString strDecimal(static_cast<unsigned int>(uNumber));
  IString strResult(strDecimal);
  strResult.d2x().upperCase().rightJustify(8, '0');
  if (!fNoDec) {
    strResult += ' ';
    strResult += strDecimal;
  }
  return strResult;
}
