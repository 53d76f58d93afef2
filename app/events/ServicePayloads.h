/*
 * Plain data records that are filled elsewhere and turned into JSON by the write overloads
 * declared at the end. A record can hold others, such as a take with its items or a voice download
 * with its error and update progress, and the writers follow that nesting. An empty optional
 * leaves its key out of the object, whereas ordinary members are written even at their defaults.
 */
#pragma once
// Payload records of add-on work, voice-model downloads, the catalog server
// and the recap settings. The application update payload is built by the
// updates code with the "state" and "notes" writers of SharedRecords.h.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/events/Enums.h"
#include "app/events/SharedRecords.h"
#include "app/ipc/IpcError.h"

namespace app::events {

struct SyncStep {
    std::string phase; // the reading-sync code's own step text
    // Held as doubles, so a NaN or infinite value goes out as null instead of a number.
    double done = 0;
    double total = 0;
};

struct SyncProgress {
    std::string addon;
    std::optional<SyncStep> progress;
};

struct SyncLink {
    std::string addon;
    std::string url;
};

struct CatalogueTakeItem {
    std::string title;
    std::string format;
    std::string state; // the download job's own text
    std::uint64_t got = 0;
    std::optional<std::uint64_t> total; // unknown until the server says
    std::optional<std::string> code;
};

struct CatalogueTakeView {
    std::string id;
    std::string catalogue;
    std::string state;
    std::vector<CatalogueTakeItem> items;
};

// The tallies are independent members: nothing here makes them add up to done or total, so the
// code that fills the record must keep them consistent.
struct InfoRunView {
    std::string id;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t sure = 0;
    std::uint64_t likely = 0;
    std::uint64_t unsure = 0;
    std::uint64_t notFound = 0;
    std::uint64_t failed = 0;
    bool running = false;
    bool cancelled = false;
    std::optional<std::string> why;
};

// The order of the enumerators is tied to the text tables in ServicePayloads.cpp; change both
// together.
enum class VoiceModel : std::uint8_t { Supertonic3, MorvelTts, Kokoro };
enum class VoicePhase : std::uint8_t { None, Downloading, Stopped, Checking, Ready, Slow, Unchecked };

struct VoiceDownloadView {
    VoiceModel model = VoiceModel::Supertonic3;
    VoicePhase phase = VoicePhase::None;
    std::uint64_t got = 0;
    std::uint64_t total = 0;
    std::optional<std::uint64_t> unpackedBytes;
    bool supported = false;
    bool built = false;
    bool configured = false;
    std::optional<ipc::IpcError> error;
    bool unpacking = false;
    std::optional<float> speed; // left out without a speed check result
    bool timedOut = false;
    float needed = 0;
    // A held 0 is written as 0 and only an empty optional drops the key, so the two cases stay
    // distinct for the receiver.
    std::optional<std::uint64_t> removal;
    std::optional<VoiceUpdateProgress> update;
    bool renewing = false;
};

// Paired by position with the server table in ServicePayloads.cpp, as the voice enums are with
// theirs.
enum class CatalogServerState : std::uint8_t { Off, Running, Error, NoLibrary };

struct CatalogServerStatus {
    CatalogServerState state = CatalogServerState::Off;
    bool enabled = false;
    std::uint16_t port = 0;
    std::optional<std::uint16_t> boundPort; // only while listening
    bool authEnabled = false;
    std::string username;
    bool hasPassword = false;
    std::vector<NetworkInterface> interfaces;
    ContentScope scope = ContentScope::All;
    std::optional<std::string> errorCode;
};

struct AllowanceView {
    std::uint32_t usedPerMille = 0;
    std::uint32_t aboutLeft = 0;
    std::optional<std::string> resetsAt;
};

struct RecapSettings {
    bool consent = false;
    std::optional<AllowanceView> allowance;
    bool available = false;
};

std::string_view text_of(VoiceModel v);
std::string_view text_of(VoicePhase v);
std::string_view text_of(CatalogServerState v);

// to_value in Members.h calls write unqualified and finds these overloads through the record's
// namespace, so a record type must live in app::events. Each new one needs a declaration here,
// plus a definition and an instantiation line in the .cpp file.
template <JsonObject J>
void write(J& o, const SyncStep& r);
template <JsonObject J>
void write(J& o, const SyncProgress& r);
template <JsonObject J>
void write(J& o, const SyncLink& r);
template <JsonObject J>
void write(J& o, const CatalogueTakeItem& r);
template <JsonObject J>
void write(J& o, const CatalogueTakeView& r);
template <JsonObject J>
void write(J& o, const InfoRunView& r);
template <JsonObject J>
void write(J& o, const VoiceDownloadView& r);
template <JsonObject J>
void write(J& o, const CatalogServerStatus& r);
template <JsonObject J>
void write(J& o, const AllowanceView& r);
template <JsonObject J>
void write(J& o, const RecapSettings& r);

} // namespace app::events
