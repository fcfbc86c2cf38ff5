// The version record of the Kestrova executable.
//
// This file is linked only into the kestrova executable, never into kestrova_app, so that the record sits in exactly
// one file: the program's own. TAppVerInfo finds it at run time by opening that file and looking up the ELF section
// "kestrova_version"; any binary built without this file (tests, tools) simply has no record.
//
// Record layout (all integers little-endian, no padding or alignment):
//   magic "KVR1" (4 bytes)
//   entries: key path (UTF-8, zero-terminated), value length (uint32), value bytes
//   end: an empty key, i.e. a single zero byte
// String values are UTF-8 and carry their terminating zero inside the value length.

#include <array>
#include <cstddef>
#include <string_view>

namespace {

struct Entry {
    std::string_view key;
    std::string_view value;
};

// A string value including its terminating zero, so readers get a zero-terminated text.
template <std::size_t N> constexpr std::string_view withZero(const char (&text)[N]) {
    return std::string_view(text, N);
}

constexpr char kMagic[] = {'K', 'V', 'R', '1'};

// One translation entry: language 0x0804, then code page 0x03A8, each a 16-bit little-endian word. The string keys
// below must use the same pair, as eight upper-case hex digits.
constexpr char kTranslation[] = {'\x04', '\x08', '\xA8', '\x03'};

#define KESTROVA_STRING_KEY(name) "\\StringFileInfo\\080403A8\\" name

constexpr Entry kEntries[] = {
    {"\\VarFileInfo\\Translation", std::string_view(kTranslation, sizeof kTranslation)},
    {KESTROVA_STRING_KEY("CompanyName"), withZero("Kestrova developers")},
    {KESTROVA_STRING_KEY("FileDescription"), withZero("Kestrova")},
    {KESTROVA_STRING_KEY("FileVersion"), withZero("1.0.1.0")},
    {KESTROVA_STRING_KEY("InternalName"), withZero("Kestrova")},
    {KESTROVA_STRING_KEY("LegalCopyright"), withZero("Copyright (C) 2026 Kestrova developers")},
    {KESTROVA_STRING_KEY("LegalTrademarks"), withZero("")},
    {KESTROVA_STRING_KEY("OriginalFilename"), withZero("Kestrova")},
    {KESTROVA_STRING_KEY("ProductName"), withZero("Kestrova")},
    {KESTROVA_STRING_KEY("ProductVersion"), withZero("1.0.1")},
    {KESTROVA_STRING_KEY("Comments"), withZero("Kestrova")},
};

#undef KESTROVA_STRING_KEY

constexpr std::size_t kLengthBytes = 4;

constexpr std::size_t recordSize() {
    std::size_t size = sizeof kMagic;
    for (const Entry& entry : kEntries) {
        size += entry.key.size() + 1 + kLengthBytes + entry.value.size();
    }
    return size + 1;
}

using Record = std::array<unsigned char, recordSize()>;

constexpr Record buildRecord() {
    Record record{};
    std::size_t at = 0;
    const auto putBytes = [&record, &at](std::string_view bytes) {
        for (const char byte : bytes) {
            record[at++] = static_cast<unsigned char>(byte);
        }
    };
    putBytes(std::string_view(kMagic, sizeof kMagic));
    for (const Entry& entry : kEntries) {
        putBytes(entry.key);
        record[at++] = 0;
        const std::size_t length = entry.value.size();
        for (std::size_t i = 0; i < kLengthBytes; ++i) {
            record[at++] = static_cast<unsigned char>((length >> (8 * i)) & 0xFFu);
        }
        putBytes(entry.value);
    }
    record[at++] = 0;  // the empty key that ends the record
    return record;
}

// Nothing in the program references the record, so it must be kept explicitly: "used" stops the compiler from
// dropping it, "retain" (SHF_GNU_RETAIN) stops the linker from discarding the section under --gc-sections.
#if defined(__has_attribute)
#if __has_attribute(retain)
#define KESTROVA_RETAIN __attribute__((retain))
#endif
#endif
#ifndef KESTROVA_RETAIN
#define KESTROVA_RETAIN
#endif

__attribute__((section("kestrova_version"), used)) KESTROVA_RETAIN constexpr Record kVersionRecord = buildRecord();

}  // namespace
