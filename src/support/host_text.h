// Reading numbers out of what the host sends, and making outside text safe
// to place into a request to a camera.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TiXmlElement;

// Leading white space, an optional sign and decimal digits, whatever follows
// ignored. The magnitude stops growing just past 2^32, so a value of any
// length keeps its sign and stays outside the 32-bit range without
// overflowing. False when no digit follows the sign.
bool readDecimal(const char* text, int64_t& value);

// The one integer reader for host documents and the settings file. Reads
// leading white space, an optional sign and decimal digits and ignores
// whatever follows the digits, as TinyXML's integer query does; a value
// outside the signed 32-bit range is not an integer (where the C library
// would wrap it). Returns false, leaving `value` unchanged, when `text` is
// null, holds no digit or is out of range.
bool readHostInteger(const char* text, int32_t& value);

// readHostInteger on the element's attribute `name`; false when it is absent.
bool hostIntegerAttribute(const TiXmlElement& element, const char* name, int32_t& value);

// An unsigned 32-bit field read as readHostInteger reads, from -2^31 (which,
// like every negative value, stands for its unsigned twin: the host's "-1"
// is 4294967295) up to 4294967295, which the plug-in writes back for it.
// False, leaving `value` unchanged, when the attribute is absent, holds no
// digit or is outside that range.
bool hostUnsignedAttribute(const TiXmlElement& element, const char* name, uint32_t& value);

// `text` as a value (or key) of a camera command's query, for a CGI server
// that decodes the query as an HTML form is decoded: every byte that such a
// server would read as something else is written as %XX (upper-case hex):
// control bytes, space, DEL, bytes from 0x80 up, and " # % & + < = > [ \ ]
// ^ ` { | }. Letters, digits, - . _ ~ ! $ ' ( ) * , ; : @ / and ? go as they
// are, so the family's own values (numbers, times, lists) are sent
// unchanged, and the server decodes exactly the bytes of `text`.
std::string escapeQueryText(std::string_view text);

// The same for a host name in a request URL, which also may not hold '/',
// '?', '@' or '\\' (they would move the request's path).
std::string escapeUrlHost(std::string_view text);
