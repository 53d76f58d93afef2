#pragma once
// Small records that several payloads and command replies nest; each is
// written the same wherever it appears.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/events/Enums.h"
#include "app/events/Members.h"

namespace app::events {

// One address of this computer on which the catalog server can be reached.
struct NetworkInterface {
    std::string name;
    std::string ip;
    bool isWifi = false;
    bool isVirtual = false;

    bool operator==(const NetworkInterface&) const = default;
};

// Another program instance that holds the library's lock.
struct LockHolder {
    std::string computer;
    bool sameComputer = false;

    bool operator==(const LockHolder&) const = default;
};

// Summary of an import of books from a reader's shelf.
struct ReaderImportReport {
    std::string device;
    std::string name;
    std::uint32_t alikeLeft = 0;
    std::uint32_t store = 0;
    std::uint32_t unread = 0;
    std::vector<std::string> unreadKinds;
    std::uint32_t gone = 0;
    std::optional<std::string> finishedAt;

    bool operator==(const ReaderImportReport&) const = default;
};

// One book that an export or Kindle job failed to deliver.
struct ExportFailure {
    std::int64_t book = 0;
    std::string title;
    std::string code;

    bool operator==(const ExportFailure&) const = default;
};

// One conversion that failed.
struct ConvertFailure {
    std::uint64_t id = 0;
    std::int64_t book = 0;
    std::string title;
    ConvertTarget target = ConvertTarget::Epub;
    std::string code;

    bool operator==(const ConvertFailure&) const = default;
};

struct VoiceUpdateProgress {
    std::uint64_t total = 0;
    std::uint64_t got = 0;
    bool rejected = false;

    bool operator==(const VoiceUpdateProgress&) const = default;
};

// Release notes: texts by language code, the object's members in key order.
using NoteTexts = std::map<std::string, std::vector<std::string>>;

template <JsonObject J>
void write(J& o, const NetworkInterface& r);
template <JsonObject J>
void write(J& o, const LockHolder& r);
template <JsonObject J>
void write(J& o, const ReaderImportReport& r);
template <JsonObject J>
void write(J& o, const ExportFailure& r);
template <JsonObject J>
void write(J& o, const ConvertFailure& r);
template <JsonObject J>
void write(J& o, const VoiceUpdateProgress& r);

template <JsonObject J>
void put_notes(J& o, std::string_view key, const NoteTexts& notes)
{
    put_text_lists(o, key, notes);
}

} // namespace app::events
