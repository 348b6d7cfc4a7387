// Edits of an XMP packet made in its text, so that only the bytes of the
// properties fixed change: one pass of a small XML tokenizer of our own over
// the packet, in time that grows with its length whatever its number of
// properties, where a parse and re-serialisation by the XMP toolkit would
// rewrite every byte and take time that grows with the square of its nodes.
// Every packet is untrusted: a text that is not well-formed enough to tell
// what is a property is left as it was, and told (kUnreadable), for a copy
// of a field may stay in it. What cannot hold a property is passed over: text
// around the root element, and whatever follows a comment never closed,
// which runs to the end as readers take it (a property it leaves open is
// not told for sure).
#pragma once

#include "imagecore/metadata/ExifProperties.h"

#include <cstddef>
#include <string>
#include <string_view>

enum class XmpTextEdit {
    kUnchanged,   // no fix applies: the packet is as it was, byte for byte
    kChanged,
    // Not XML to be sure of (or a DOCTYPE, an encoding that does not convert,
    // too little memory): the packet as it was.
    kUnreadable,
};

// Applies `fixes` to the properties of the packet's rdf:Descriptions (their
// attributes and child elements, in every Description under rdf:RDF), each
// property found by its namespace URI (exiv2's for the key's prefix) and
// local name, whatever prefix the packet gives it; a fix by path follows it
// through the value's arrays (rdf:Seq, Bag or Alt, their rdf:li items
// counted from 1) and structures (fields as child elements of the resource
// parse type or of an rdf:Description, or as attributes) to a value given in
// any of those forms. A null value removes
// every occurrence: an attribute with the white space before it, an element
// whole (array, structure and resource forms alike) with the white space
// before it on its line. A value replaces that of every simple occurrence
// (an attribute, an element of text only or an rdf:resource); an array or
// structure is left as it is for a value, a value XML cannot hold (a control
// character, bytes that are not UTF-8) removes the property instead, and an
// absent property is never added. The first fix of a key counts.
//
// The packet keeps its encoding (UTF-8, UTF-16 or UTF-32 in either byte
// order, with its byte-order mark or without) and, when it has a trailer
// (<?xpacket end=...?>), its length where the white space padding before the
// trailer allows: bytes removed become padding, bytes added are taken from
// it; a packet whose padding falls short, or without a trailer, grows or
// shrinks. A packet in which no fix's local name occurs is neither converted
// nor tokenized.
XmpTextEdit EditXmpPacketText(std::string& packet, const XmpPropertyFix* fixes, size_t count);

enum class XmpValueRead {
    kAbsent,
    kFound,
    // Not XML to be sure of, or the property is there as an array or a
    // structure, or twice with two values: which value readers take cannot
    // be told.
    kUnreadable,
};

// The value of a simple property of the packet (an attribute, an element of
// text only or an rdf:resource of an rdf:Description), found as
// EditXmpPacketText finds a fix's.
XmpValueRead ReadXmpPacketValue(std::string_view packet, const char* key, std::string& value);

// The encoding of a packet other than UTF-8, as g_convert names it (by its
// byte-order mark or, without one, by where the zero bytes of its first
// character fall): UTF-16 or UTF-32 in either byte order; null for UTF-8.
const char* XmpPacketEncoding(std::string_view packet);
