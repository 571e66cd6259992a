// X.500 name text and object identifier text over a bounded DER walker.
#include "FyraX500.h"

#include <cstring>
#include <vector>

#include "FyraText.h"

namespace {

// One definite-length element inside [p, end): its tag, contents and size.
struct Element {
  uint8_t tag;
  // Points into the caller's encoding, which must outlive the element.
  const uint8_t* content;
  int32_t clen;
  // Header and contents together, the step to the next element.
  int32_t size;
};

// Reads one header and accepts it only if the contents fit before end. The octets 30 82 01 00 give
// n = 2, a length of 256 and a size of 260.
bool readElement(const uint8_t* p, const uint8_t* end, Element* e) {
  if (end - p < 2) return false;
  const int32_t avail = static_cast<int32_t>(end - p);
  e->tag = p[0];
  int32_t hdr = 2;
  uint32_t l = p[1];
  if (l & 0x80) {
    const int n = l & 0x7F;
    // n = 0 is the indefinite form, which is refused; more than 4 length octets would not fit into
    // l.
    if (n == 0 || n > 4 || avail < 2 + n) return false;
    l = 0;
    for (int i = 0; i < n; ++i) l = l << 8 | p[2 + i];
    hdr += n;
  }
  // Compared without adding hdr to l, so a huge length cannot wrap around. It also ensures that
  // clen fits its signed type.
  if (l > static_cast<uint32_t>(avail - hdr)) return false;
  e->content = p + hdr;
  e->clen = static_cast<int32_t>(l);
  e->size = hdr + e->clen;
  return true;
}

// An object identifier's contents, without tag and length, and the name shown for it.
struct Known {
  uint8_t content[10];
  uint8_t len;
  const char* name;
};

// 2.5.4.x by the last arc.
const char* kAttr[66] = {};
// Fills kAttr during static initialization. Arcs not listed stay null and are shown as dotted
// numbers.
struct AttrTable {
  AttrTable() {
    const struct { int arc; const char* name; } t[] = {
        {3, "CN"},     {4, "SN"},          {5, "serialNumber"}, {6, "C"},
        {7, "L"},      {8, "ST"},          {9, "STREET"},       {10, "O"},
        {11, "OU"},    {12, "TITLE"},      {17, "postalCode"},  {41, "name"},
        {42, "givenName"}, {43, "initials"}, {44, "generationQualifier"},
        {45, "x500UniqueIdentifier"}, {46, "dnQualifier"}, {65, "pseudonym"}};
    for (const auto& e : t) kAttr[e.arc] = e.name;
  }
} const kAttrTable;

const Known kOthers[] = {
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x01}, 9, "EMAIL"},
    {{0x09, 0x92, 0x26, 0x89, 0x93, 0xf2, 0x2c, 0x64, 0x01, 0x01}, 10, "uid"},
    {{0x09, 0x92, 0x26, 0x89, 0x93, 0xf2, 0x2c, 0x64, 0x01, 0x03}, 10, "mail"},
    {{0x09, 0x92, 0x26, 0x89, 0x93, 0xf2, 0x2c, 0x64, 0x01, 0x19}, 10, "dc"},
};

const char* attributeName(const Element& oid) {
  // 55 04 encodes 2.5.4, since 2 * 40 + 5 = 85 = 0x55. The last octet is checked against 66 before
  // it is used as an index.
  if (oid.clen == 3 && oid.content[0] == 0x55 && oid.content[1] == 0x04 && oid.content[2] < 66 &&
      kAttr[oid.content[2]] != nullptr)
    return kAttr[oid.content[2]];
  for (const auto& k : kOthers)
    if (oid.clen == k.len && std::memcmp(oid.content, k.content, k.len) == 0) return k.name;
  // Null makes the caller write the dotted form.
  return nullptr;
}

// Accepts the tags of UTF8String, PrintableString, TeletexString, VideotexString, IA5String,
// VisibleString, GeneralString and BMPString. Values with another tag are written in hex by
// appendValue.
bool isText(uint8_t tag) {
  switch (tag) {
    case 0x0C: case 0x13: case 0x14: case 0x15: case 0x16: case 0x1A: case 0x1B: case 0x1E:
      return true;
    default:
      return false;
  }
}

// The characters of a value: UTF-8 for UTF8String, 16-bit units for
// BMPString, octets otherwise; a sequence cut short ends the value.
std::vector<uint32_t> characters(const Element& v) {
  std::vector<uint32_t> out;
  const uint8_t* p = v.content;
  const uint8_t* end = p + v.clen;
  while (p < end) {
    if (v.tag == 0x1E) {
      if (end - p < 2) break;
      out.push_back(uint32_t(p[0]) << 8 | p[1]);
      p += 2;
    } else if (v.tag == 0x0C && *p >= 0xC0 && *p < 0xF0) {
      // Two or three octets by the lead octet: C3 A9 gives 3 << 6 | 29 (hex) = E9. An octet that
      // does not enter this branch becomes a character of its own.
      const int n = *p < 0xE0 ? 2 : 3;
      if (end - p < n) break;
      uint32_t c = *p & (n == 2 ? 0x1F : 0x0F);
      for (int i = 1; i < n; ++i) c = c << 6 | (p[i] & 0x3F);
      out.push_back(c);
      p += n;
    } else {
      out.push_back(*p++);
    }
  }
  return out;
}

void appendHex(textbuf* b, uint8_t v) {
  static const char* d = "0123456789ABCDEF";
  append_byte(b, static_cast<uint8_t>(d[v >> 4]));
  append_byte(b, static_cast<uint8_t>(d[v & 15]));
}

// Writes one value with the escapes of the text form. whole must point at the value's tag, because
// the hex form covers the header too: a BIT STRING 03 02 00 05 becomes "#03020005".
void appendValue(textbuf* b, const Element& v, const uint8_t* whole) {
  if (!isText(v.tag)) {
    append_byte(b, '#');
    for (int32_t i = 0; i < v.size; ++i) appendHex(b, whole[i]);
    return;
  }
  const std::vector<uint32_t> cs = characters(v);
  for (size_t i = 0; i < cs.size(); ++i) {
    const uint32_t c = cs[i];
    // Control characters become a backslash and two hex digits, so a line feed is written as \0A.
    if (c < 0x20) {
      append_byte(b, '\\');
      appendHex(b, static_cast<uint8_t>(c));
      continue;
    }
    // Blanks need the backslash only at either end of the value. A "#" needs it only in front,
    // where it would otherwise look like the hex form.
    const bool edgeBlank = c == ' ' && (i == 0 || i + 1 == cs.size());
    if (edgeBlank || (c == '#' && i == 0) || c == ';' || c == '+' || c == ',' || c == '"' ||
        c == '\\')
      append_byte(b, '\\');
    append_utf8char(b, c);
  }
}

void appendOidText(textbuf* b, const Element& oid) {
  uint8_t el[2 + 127];
  // The element is rebuilt with a one-octet length, which reaches 127; a longer identifier adds
  // nothing.
  if (oid.clen > 127) return;
  el[0] = 0x06;
  el[1] = static_cast<uint8_t>(oid.clen);
  std::memcpy(el + 2, oid.content, static_cast<size_t>(oid.clen));
  // An octet of contents yields at most four characters, as in ".127", so 127 octets need no more
  // than 508 and the NUL.
  char text[512];
  const int32_t n = asn1_oid2str(el, text, sizeof text);
  if (n > 0) append_string(b, text);
}

// The RDNs of a name in encoding order; false when malformed.
bool rdns(const uint8_t* name, std::vector<Element>* out) {
  // The name's own header gives its extent.
  if (name[0] != 0x30) return false;
  // The interface passes no length, so the buffer must really hold as many octets as this header
  // declares.
  uint32_t l = name[1];
  int32_t n = 2;
  if (l & 0x80) {
    const int k = l & 0x7F;
    if (k == 0 || k > 4) return false;
    l = 0;
    for (int i = 0; i < k; ++i) l = l << 8 | name[2 + i];
    n += k;
  }
  // Keeps header plus contents within the signed 32-bit sizes that Element uses.
  if (l > 0x7FFFFFFFu - static_cast<uint32_t>(n)) return false;
  Element seq;
  if (!readElement(name, name + n + l, &seq)) return false;
  for (const uint8_t* p = seq.content; p < seq.content + seq.clen;) {
    Element rdn;
    // Each RDN must be a SET that ends inside the name.
    if (!readElement(p, seq.content + seq.clen, &rdn) || rdn.tag != 0x31) return false;
    out->push_back(rdn);
    p += rdn.size;
  }
  return true;
}

// Visits the pairs of one RDN; false when malformed.
template <typename F>
bool pairs(const Element& rdn, F&& visit) {
  // Each pair must be a SEQUENCE of an object identifier and one value. The visitor gets both,
  // together with the places where their headers start.
  for (const uint8_t* p = rdn.content; p < rdn.content + rdn.clen;) {
    Element pair, type, value;
    if (!readElement(p, rdn.content + rdn.clen, &pair) || pair.tag != 0x30) return false;
    const uint8_t* end = pair.content + pair.clen;
    if (!readElement(pair.content, end, &type) || type.tag != 0x06) return false;
    const uint8_t* v = type.content + type.clen;
    // The value has to fill the pair exactly; trailing octets make the name malformed.
    if (!readElement(v, end, &value) || v + value.size != end) return false;
    // A visitor that returns false only ends the walk early; that is not an error, hence true.
    if (!visit(type, pair.content, value, v)) return true;
    p += pair.size;
  }
  return true;
}

}  // namespace

extern "C" {

// Returns the size needed with the NUL, also when the text was cut or out is null, so a first call
// can size the buffer. A null name gives 0, an empty one 1.
int32_t Fyra_x500name_utf8(const uint8_t* name, char* out, int32_t outSize) {
  if (out != nullptr && outSize > 0) out[0] = '\0';
  if (name == nullptr) return 0;
  // One place is kept for the NUL, so a cut falls between characters.
  const int32_t room = out != nullptr && outSize > 0 ? outSize - 1 : 0;
  textbuf b = {out, 0, room};
  std::vector<Element> list;
  bool ok = rdns(name, &list);
  // RDNs are written from last to first: a name encoded as C, O, CN reads "CN=...,O=...,C=...".
  // Pairs within one RDN keep their order and are joined by "+".
  for (size_t i = list.size(); ok && i-- > 0;) {
    if (b.used > 0) append_byte(&b, ',');
    bool first = true;
    ok = pairs(list[i], [&](const Element& type, const uint8_t*, const Element& value,
                            const uint8_t* valueStart) {
      if (!first) append_byte(&b, '+');
      first = false;
      if (const char* n = attributeName(type)) {
        append_string(&b, n);
      } else {
        appendOidText(&b, type);
      }
      append_byte(&b, '=');
      appendValue(&b, value, valueStart);
      return true;
    });
  }
  if (!ok) {
    // Parts may already be written when a later RDN proves malformed, so the text is emptied
    // again.
    if (out != nullptr && outSize > 0) out[0] = '\0';
    return Fyra_ERR_BAD_ENCODING;
  }
  if (out != nullptr && outSize > 0) out[b.used < room ? b.used : room] = '\0';
  return b.used + 1;
}

// Finds the value of the index-th pair with the given type, counted from 0 in encoding order, not
// in the order of the printed name. The text is returned without escapes.
int32_t Fyra_x500name_component_utf8(const uint8_t* name, const char* oid, int32_t index,
                                     char* out, int32_t outSize) {
  if (name == nullptr || oid == nullptr || out == nullptr || index < 0 || outSize < 1)
    return Fyra_ERR_BAD_ARGUMENT;
  out[0] = '\0';
  // Room for 127 content octets and two in front. The contents are written up to the end of the
  // array, so they begin at start.
  uint8_t scratch[129];
  Fyra_asn1_item item = {};
  item.data = reinterpret_cast<uint8_t*>(const_cast<char*>(oid));
  const int32_t start = Fyra_asn1_encodeOID(scratch, 129, &item, 0);
  if (start < 2) return Fyra_ERR_RANGE;  // the tag and length need two octets
  const int32_t clen = 129 - start;
  std::vector<Element> list;
  if (!rdns(name, &list)) return Fyra_ERR_BAD_ENCODING;
  // Doubles as the mark that the search goes on, since a hit sets a size of at least 1.
  int32_t result = Fyra_ERR_NOT_FOUND;
  for (const auto& rdn : list) {
    const bool ok = pairs(rdn, [&](const Element& type, const uint8_t*, const Element& value,
                                   const uint8_t*) {
      if (type.clen != clen || std::memcmp(type.content, scratch + start, clen) != 0) return true;
      // Only matching pairs use up the index, and the count runs on across RDNs. Index 1 skips the
      // first match and takes the second.
      if (index-- > 0) return true;
      textbuf b = {out, 0, outSize - 1};
      for (uint32_t c : characters(value)) append_utf8char(&b, c);
      out[b.used < outSize - 1 ? b.used : outSize - 1] = '\0';
      result = b.used + 1;
      // Ends the walk at the hit, so pairs behind it are not examined.
      return false;
    });
    if (!ok) return Fyra_ERR_BAD_ENCODING;
    if (result != Fyra_ERR_NOT_FOUND) return result;
  }
  return result;
}

// Turns dotted text into content octets, without tag and length, written backwards so that they
// end just before position. The return value is the new position. Below zero nothing is stored but
// the count goes on, so the caller can see how much room was missing.
int32_t Fyra_asn1_encodeOID(uint8_t* buffer, int32_t position, Fyra_asn1_item* item,
                            int32_t /*index*/) {
  const char* text = reinterpret_cast<const char*>(item->data);
  if (text == nullptr) return Fyra_ERR_SYNTAX;
  std::vector<uint64_t> arcs(1, 0);
  bool digit = false;
  for (const char* p = text; *p; ++p) {
    if (*p == '.') {
      // The digit flag refuses an empty arc, as in "1..2" or a leading dot; the test after the
      // loop catches a trailing one.
      if (!digit) return Fyra_ERR_SYNTAX;
      arcs.push_back(0);
      digit = false;
    } else if (*p >= '0' && *p <= '9') {
      // Leaves space for a further digit, so the multiplication and the addition cannot overflow.
      if (arcs.back() > (UINT64_MAX - 9) / 10) return Fyra_ERR_SYNTAX;
      arcs.back() = arcs.back() * 10 + static_cast<uint64_t>(*p - '0');
      digit = true;
    } else {
      return Fyra_ERR_SYNTAX;
    }
  }
  // The first arc is 0, 1 or 2, and under 0 and 1 the second stays below 40; otherwise the merged
  // number could not be split again. The last test keeps adding up to 80 from overflowing.
  if (!digit || arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) ||
      arcs[1] > UINT64_MAX - 80)
    return Fyra_ERR_SYNTAX;
  // The first two arcs form one subidentifier; write from the last one back.
  arcs[1] += 40 * arcs[0];
  for (size_t i = arcs.size(); i-- > 1;) {
    uint64_t v = arcs[i];
    bool last = true;
    do {
      --position;
      // The octet written first is the last of its arc and has the high bit clear; those before it
      // have it set. 113549 becomes 86 F7 0D.
      if (position >= 0) buffer[position] = static_cast<uint8_t>((v & 0x7F) | (last ? 0 : 0x80));
      v >>= 7;
      last = false;
    } while (v > 0);
  }
  return position;
}

// Expects a whole element with a one-octet length and does not look at the tag. The return value
// is the full text length without the NUL, even if the buffer cut the text.
int32_t asn1_oid2str(const uint8_t* element, char* buffer, int32_t size) {
  if (element == nullptr || buffer == nullptr || size < 1 || element[1] >= 0x80)
    return Fyra_ERR_BAD_ENCODING;
  textbuf b = {buffer, 0, size};
  const uint8_t* p = element + 2;
  const uint8_t* end = p + element[1];
  bool first = true;
  // The digits arise lowest first, so they are collected and then appended in reverse.
  auto number = [&b](uint64_t v) {
    char d[24];
    int k = 0;
    do {
      d[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (k > 0) append_byte(&b, static_cast<uint8_t>(d[--k]));
  };
  while (p < end) {
    uint64_t v = 0;
    int groups = 0;
    while (p < end) {
      // Nine groups of 7 bits make 63, which still fits into v.
      if (++groups > 9) return Fyra_ERR_BAD_ENCODING;
      const uint8_t o = *p++;
      v = v << 7 | (o & 0x7F);
      if (!(o & 0x80)) break;
    }
    if (first) {
      // Splits the merged first number: 85 gives 2 and 85 - 80 = 5, so "2.5", while 42 gives
      // "1.2". From 80 on the first arc is 2, whatever the size.
      const uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
      number(a);
      append_byte(&b, '.');
      number(v - 40 * a);
      first = false;
    } else {
      append_byte(&b, '.');
      number(v);
    }
  }
  // Taken before append_nul, whose result would include the NUL.
  const int32_t whole = b.used;
  append_nul(&b);
  return whole;
}

}  // extern "C"
