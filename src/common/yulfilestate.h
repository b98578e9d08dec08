#pragma once

namespace yul {

// Names of the document states, stored and compared as these exact texts. An
// empty state means the document was just added.
namespace FileState {
inline constexpr char Downloading[] = "downloading";
inline constexpr char Locking[] = "locking";
inline constexpr char Unlocking[] = "unlocking";
inline constexpr char Launching[] = "launching";
inline constexpr char Edited[] = "edited";
inline constexpr char Ready[] = "ready";
inline constexpr char Uploading[] = "uploading";
inline constexpr char PendingUpload[] = "pending_upload";
} // namespace FileState

} // namespace yul
