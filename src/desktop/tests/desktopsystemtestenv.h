#pragma once
// The desktop the system tests run on: a private data and configuration home
// holding fake applications (scripts that record how they were started), the
// associations that pick them, and a LibreOffice profile that starts without
// first-start dialogs. GLib reads these locations once per process, so they
// are set before any test runs.

#include "desktoptestsupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

namespace desktoptest {

class DesktopSystemEnvironment : public ::testing::Environment {
public:
    static DesktopSystemEnvironment* instance;

    // The fake applications: "Fake Word" opens .docx, "Plain Notes" opens .txt.
    // Each writes "<document>.launched" with its pid, arguments, descriptors
    // and environment.
    fs::path fakeWord() const { return root_ / "bin" / "fakeword.sh"; }
    fs::path plainNotes() const { return root_ / "bin" / "plainnotes.sh"; }
    const fs::path& root() const { return root_; }

    void SetUp() override;
    void TearDown() override;

private:
    fs::path root_;
    GMainLoop* loop_ = nullptr;
    std::thread loopThread_;
};

} // namespace desktoptest
