#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace yul {
namespace standin {

// Bounds on what a client may make the stand-in service hold. Everything that
// arrives on its ports is outside input.

// Request line and header fields together.
constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;
// An uploaded attachment version. Large documents (2 GiB and more) must pass.
constexpr std::uint64_t kMaxUploadBytes = 8ull * 1024 * 1024 * 1024;
// Statistics and error-collection events, and JSON bodies of the page.
constexpr std::uint64_t kMaxEventBytes = 1024 * 1024;
// JSON bodies of the control interface (an attachment's content may be inline).
constexpr std::uint64_t kMaxControlBodyBytes = 64 * 1024 * 1024;
// A file name given for an attachment.
constexpr std::size_t kMaxNameBytes = 255;

// Open connections per listening port, in all and of one local user; further ones
// are closed at once.
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kMaxConnectionsPerUser = 64;
// Live tokens; expired ones are dropped before this is checked.
constexpr std::size_t kMaxTokens = 100000;
// Entries kept for the control interface; the oldest go first.
constexpr std::size_t kMaxJournalEntries = 100000;
constexpr std::size_t kMaxRecordedEvents = 10000;

// The TLS handshake must finish within this.
constexpr std::chrono::seconds kHandshakeTimeout{10};
// A connection may sit idle between requests this long.
constexpr std::chrono::seconds kIdleTimeout{60};
// A peer that neither sends nor takes data for this long is dropped.
constexpr std::chrono::seconds kPeerSilence{60};
// After refusing a request whose body was not read, wait this long for the peer
// to stop sending before closing, so that the refusal reaches it.
constexpr std::chrono::seconds kLingerTimeout{2};

// An endless or oversized body ordered as a fault ends (cut short, so the client
// sees a failure) after this much filler: a client that takes everything cannot
// make the stand-in fill a disk or run for ever.
constexpr std::uint64_t kMaxFillerBytes = 4ull * 1024 * 1024 * 1024;

// Bodies move through a buffer of this size, never whole.
constexpr std::size_t kBodyChunkBytes = 256 * 1024;

// Tokens handed to the demo page last a working day.
constexpr std::chrono::seconds kPageTokenTtl{12 * 3600};

} // namespace standin
} // namespace yul
