/*
 * Runs the support dialog on a real GTK display. The dialog must show the collected report in a
 * read-only view and draw a white background under its label. It must put the whole report on the
 * clipboard, save through a file chooser or a supplied chooser function and announce the result in
 * a message box. Exit and window close must end the application loop. Each test builds a
 * SupportDialog from fakeCollectors and a chooser callback, clicks widgets with synthetic signals,
 * and pumps the main loop with pumpFor and pumpUntil so that queued GTK work runs. Message boxes
 * are found as message dialogs that carry the tool's caption.
 */
#include "supporttool/supportdialog.h"
#include "supporttool/supportreport.h"
#include "supporttestsupport.h"
#include "supporttool/tests/supporttestplatform_linux.h"
#include "win/ui/application.h"
#include "win/ui/dialogtemplate.h"
#include "win/ui/dialogwindow.h"
#include "win/ui/tests/desktoptestsupport.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <thread>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;
using desktoptest::pumpFor;
using desktoptest::pumpUntil;

namespace {

// A report well past 2047 characters, with text that is not ASCII.
std::string longSection() {
    // Sixty lines of about 39 characters each give roughly 2340 characters, well past 2047. The
    // Cyrillic word makes the byte count differ from the character count.
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "строка " + std::to_string(i) + " of the collected information\r\n";
    return text + "end";
}

// The first collector's dump creates a subfolder with one one-byte file; the second only adds the
// long section to the report. The save test therefore expects only the first collector's files in
// the archive.
DumpedInfoList fakeCollectors() {
    DumpedInfoList collectors;
    collectors.emplace_back(new FakeCollector("Document Editor", "version:3.9.87 (PerUser) (launched)",
                                              [](const fs::path& folder) {
                                                  fs::create_directory(folder / "Document Editor");
                                                  writeFile(folder / "Document Editor" / "Document Editor.txt", "r");
                                                  return true;
                                              }));
    collectors.emplace_back(new FakeCollector("Windows", longSection()));
    return collectors;
}

// Dialog items are looked up by control id; on this platform the handle is a GtkWidget pointer.
GtkWidget* widget(SupportDialog& dialog, int id) { return static_cast<GtkWidget*>(dialog.window()->item(id)); }

void click(SupportDialog& dialog, int id) { gtk_button_clicked(GTK_BUTTON(widget(dialog, id))); }

// Visible message boxes of the tool, by their text.
std::vector<std::string> messageBoxes() {
    std::vector<std::string> texts;
    // Only message dialogs are kept, so the main dialog, which has the same caption, is never
    // counted.
    for (GtkWindow* box : desktoptest::windowsTitled(SupportDialog::kCaption))
        if (GTK_IS_MESSAGE_DIALOG(box))
            texts.push_back(desktoptest::messageText(box));
    return texts;
}

void closeMessageBoxes() {
    for (GtkWindow* box : desktoptest::windowsTitled(SupportDialog::kCaption))
        if (GTK_IS_MESSAGE_DIALOG(box))
            gtk_widget_destroy(GTK_WIDGET(box));
    // A short pump lets GTK finish destroying the boxes before the next search for windows.
    pumpFor(std::chrono::milliseconds(50));
}

class SupportDialogTest : public ::testing::Test {
protected:
    // Each test needs an open display; without one, the test stops at this assertion.
    void SetUp() override {
        win::ui::Application::instance();
        ASSERT_TRUE(win::ui::Application::instance().openDisplay());
    }
};

} // namespace

TEST_F(SupportDialogTest, ShowsTheReportOnWhiteAndCopiesAllOfIt) {
    SupportDialog dialog(fakeCollectors, [](win::ui::WindowHandle, std::string&) { return false; });
    ASSERT_TRUE(dialog.create());
    const std::string report = buildReport(dialog.collectors());
    ASSERT_GT(report.size(), 2047u);
    // collected counts the dump calls on the first fake; creating the dialog triggers exactly one.
    EXPECT_EQ(static_cast<FakeCollector&>(*dialog.collectors()[0]).collected, 1);
    EXPECT_EQ(dialog.window()->itemText(SupportDialog::kReportId), report);
    EXPECT_EQ(dialog.window()->title(), "Tandrel Support Tool");
    EXPECT_EQ(dialog.window()->itemText(SupportDialog::kSaveId), "Save");
    EXPECT_EQ(dialog.window()->itemText(SupportDialog::kCopyId), "Copy to clipboard");
    // The Exit label uses GTK's underscore mnemonic, and use_underline must be on for it to act as
    // one.
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(widget(dialog, SupportDialog::kExitId))), "E_xit");
    EXPECT_TRUE(gtk_button_get_use_underline(GTK_BUTTON(widget(dialog, SupportDialog::kExitId))));
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(widget(dialog, SupportDialog::kReportId)));
    EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(view)));
    GtkWidget* picture = widget(dialog, SupportDialog::kPictureId);
    ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(picture)), GTK_IMAGE_PIXBUF) << "the product picture is built in";

    // The window must be mapped and given time to draw before its pixels are read.
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(static_cast<GtkWidget*>(dialog.window()->hwnd())); }));
    pumpFor(std::chrono::milliseconds(300));
    // The dialog's background is white where the label sits.
    GdkWindow* gdkWindow = gtk_widget_get_window(static_cast<GtkWidget*>(dialog.window()->hwnd()));
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, gdk_window_get_width(gdkWindow),
                                                 gdk_window_get_height(gdkWindow));
    ASSERT_NE(shot, nullptr);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    // The sample point is given in dialog units, 300 across and 10 down, and converted to pixels
    // with the template scaling the dialog itself uses.
    const int x = win::ui::DialogTemplates::horizontalPixels(300), y = win::ui::DialogTemplates::verticalPixels(10);
    // The pixel's address is the row times the rowstride plus the column times the channel count;
    // its first three bytes are red, green and blue.
    const guchar* pixel = pixels + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[2], 255);
    // When the environment variable names a folder, the screenshot is also saved there as a PNG.
    if (const char* dir = std::getenv("TANDREL_SCREENSHOT_DIR"))
        gdk_pixbuf_save(shot, (std::string(dir) + "/supporttool-dialog.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);

    click(dialog, SupportDialog::kCopyId);
    // xclip asks this process for the clipboard, so the loop keeps running meanwhile.
    std::atomic<bool> done{false};
    std::string copied;
    // The reader sets done only after the command returns. join waits for it even when the pump
    // times out, so copied is never compared while it is still being written.
    std::thread reader([&] {
        copied = commandOutput("xclip -o -selection clipboard");
        done = true;
    });
    bool finished = pumpUntil([&] { return done.load(); }, std::chrono::seconds(20));
    reader.join();
    ASSERT_TRUE(finished);
    // On this platform the whole report is copied, with no length limit.
    EXPECT_EQ(copied, report);
}

TEST_F(SupportDialogTest, SavesThroughTheSaveDialogAndTellsTheOutcome) {
    ScratchFolder folder;
    // chooseArchiveFile is the dialog's own chooser, so a GTK file chooser titled Save file opens.
    SupportDialog dialog(fakeCollectors, &SupportDialog::chooseArchiveFile);
    ASSERT_TRUE(dialog.create());

    // Answers the save dialog once it is up: a name without extension in our folder.
    std::string filterName;
    gboolean overwritePrompt = FALSE;
    // Arms a 200 ms timer that polls until the Save file chooser is open. With no name, it records
    // the filter name and the overwrite-confirmation flag and then cancels. With a name, it first
    // sets the folder and name and keeps polling, then presses the accept button on a later tick.
    // The heap Answer is deleted when the timer removes itself.
    auto answer = [&](const char* name) {
        struct Answer {
            std::string folder, name;
            std::string* filterName;
            gboolean* overwritePrompt;
            bool named;
        };
        // Answer is on the heap because the timer fires during later pumping, after this lambda
        // has returned; it points at filterName and overwritePrompt on the test's stack.
        auto* a = new Answer{folder.path().string(), name ? name : "", &filterName, &overwritePrompt, false};
        g_timeout_add(200, [](gpointer data) -> gboolean {
            auto* a = static_cast<Answer*>(data);
            std::vector<GtkWindow*> open = desktoptest::windowsTitled("Save file");
            if (open.empty())
                return G_SOURCE_CONTINUE;
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(open.front());
            if (a->name.empty()) {
                if (GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser))
                    *a->filterName = gtk_file_filter_get_name(filter);
                *a->overwritePrompt = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
                gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
            } else if (!a->named) {
                // The chooser takes the folder in asynchronously: answer on a later tick.
                gtk_file_chooser_set_current_folder(chooser, a->folder.c_str());
                gtk_file_chooser_set_current_name(chooser, a->name.c_str());
                a->named = true;
                return G_SOURCE_CONTINUE;
            } else {
                gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT)));
            }
            delete a;
            return G_SOURCE_REMOVE;
        }, a);
    };

    // The timer is armed before the click, so it is already queued when the chooser opens.
    answer(nullptr);
    click(dialog, SupportDialog::kSaveId);
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(messageBoxes().empty()) << "a cancelled save says nothing";
    // These values come from the cancelled round: the chooser offers a zip filter and asks before
    // overwriting.
    EXPECT_EQ(filterName, "Zip Archive (*.zip)");
    EXPECT_TRUE(overwritePrompt);

    // The name is given without an extension, yet the file found afterwards is diagnostics.zip, so
    // the extension is added on save.
    answer("diagnostics");
    click(dialog, SupportDialog::kSaveId);
    ASSERT_TRUE(pumpUntil([] { return !messageBoxes().empty(); }));
    EXPECT_EQ(messageBoxes(), std::vector<std::string>{SupportDialog::kSavedText});
    const fs::path saved = folder.path() / "diagnostics.zip";
    ASSERT_TRUE(fs::exists(saved));
    const std::string listing = commandOutput("unzip -Z1 '" + saved.string() + "'");
    EXPECT_EQ(listing, "support_tool\\\nsupport_tool\\Document Editor\\\n"
                       "support_tool\\Document Editor\\Document Editor.txt\n");
    closeMessageBoxes();
}

TEST_F(SupportDialogTest, AFailedSaveShowsTheErrorMessage) {
    ScratchFolder folder;
    const std::string target = (folder.path() / "missing" / "x.zip").string();
    // The callback names a file inside a folder that does not exist, so the save must fail and
    // show the failure text.
    SupportDialog dialog(fakeCollectors, [&](win::ui::WindowHandle, std::string& name) {
        name = target;
        return true;
    });
    ASSERT_TRUE(dialog.create());
    click(dialog, SupportDialog::kSaveId);
    ASSERT_TRUE(pumpUntil([] { return !messageBoxes().empty(); }));
    EXPECT_EQ(messageBoxes(), std::vector<std::string>{SupportDialog::kSaveFailedText});
    closeMessageBoxes();
}

TEST_F(SupportDialogTest, ExitAndTheWindowCloseEndTheLoop) {
    struct Case {
        const char* name;
        std::function<void(SupportDialog&)> close;
    };
    const Case cases[] = {
        {"Exit button", [](SupportDialog& d) { click(d, SupportDialog::kExitId); }},
        {"window close", [](SupportDialog& d) { gtk_window_close(GTK_WINDOW(d.window()->hwnd())); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SupportDialog dialog(fakeCollectors, [](win::ui::WindowHandle, std::string&) { return false; });
        ASSERT_TRUE(dialog.create());
        ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(static_cast<GtkWidget*>(dialog.window()->hwnd())); }));
        // The close action is posted, so it runs inside run() once the loop has started.
        win::ui::Application::instance().post([&] { c.close(dialog); });
        // run returns only when the dialog has asked the loop to end.
        win::ui::Application::instance().run();
        // Once the loop has ended, the dialog has dropped its window and its collectors, and no
        // window with the caption is left.
        EXPECT_EQ(dialog.window(), nullptr);
        EXPECT_TRUE(dialog.collectors().empty());
        EXPECT_TRUE(desktoptest::windowsTitled(SupportDialog::kCaption).empty());
    }
}
