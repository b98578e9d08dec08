/*
 * Tests the GTK window library against a real display. The tests check that the display opens
 * lazily and only on the user-interface thread, and that dialogs from a registered template are
 * created on that thread whichever thread asks. They also cover how close requests and button
 * clicks reach handlers, what message boxes show, and how the save dialog answers. The modal save
 * chooser is answered from a GLib timeout that polls for the window titled "Save file". The
 * desktoptest helpers pump the loop until a condition holds.
 */
#include "win/ui/application.h"
#include "win/ui/dialogtemplate.h"
#include "win/ui/dialogwindow.h"
#include "win/ui/filedialog.h"
#include "win/ui/messagebox.h"
#include "win/ui/tests/desktoptestsupport.h"

#include "logging/tests/logcapture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdlib>
#include <thread>

using namespace win::ui;
using desktoptest::pumpUntil;

namespace {

constexpr uint16_t kTestDialog = 5001;
// Control ids in the test template. The tests reach the controls through item(), setItemText and
// the WM_COMMAND handler.
constexpr int kLabel = 10, kButton = 11, kBar = 12;

void registerTestDialog() {
    DialogTemplate t;
    t.id = kTestDialog;
    t.caption = "Window library test";
    t.width = 200;
    t.height = 80;
    t.controls = {
        {kLabel, DialogControl::Static, " ", 5, 5, 190, 20, true},
        {kButton, DialogControl::Button, "Press", 5, 30, 60, 14},
        {kBar, DialogControl::ProgressBar, "", 5, 50, 190, 12},
    };
    DialogTemplates::add(t);
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixture test cannot run without a display, so setup stops at once when none opens.
        ASSERT_TRUE(Application::instance().openDisplay()) << "needs a display (run through run-headless.sh)";
        registerTestDialog();
    }
};

} // namespace

// First in the file: it needs a process whose display nobody has opened yet.
TEST(LazyDisplayTest, TheDisplayOpensOnlyForTheFirstWindowAndOnTheUiThread) {
    LogCapture log("Application");
    Application& app = Application::instance();
    // Registers the template before the first dialog, without opening the display the way the
    // fixture's setup does.
    registerTestDialog();
    // An application that has shown nothing holds no display, and has chosen
    // its OpenGL setting for when it opens one.
    EXPECT_EQ(nullptr, gdk_display_get_default());
    EXPECT_STREQ("disable", std::getenv("GDK_GL"));

    bool workerAnswer = true;
    DialogWindow* dialog = nullptr;
    // The worker runs while app.run() drives the loop on this thread, and its quit() ends run().
    std::thread worker([&] {
        // Only the loop's thread may open it; the worker's first window is made there.
        workerAnswer = app.openDisplay();
        dialog = createDialog(kTestDialog, nullptr, MessageHandlers());
        app.quit();
    });
    app.run();
    worker.join();

    // The worker's direct call fails and logs an error. Yet its createDialog succeeds, because the
    // dialog is made on the loop thread, which opens the display there.
    EXPECT_FALSE(workerAnswer);
    ASSERT_NE(nullptr, dialog);
    EXPECT_NE(nullptr, gdk_display_get_default());
    // Once the display is open, repeated calls keep returning true.
    EXPECT_TRUE(app.openDisplay());
    EXPECT_TRUE(app.openDisplay());
    EXPECT_TRUE(log.contains("ERROR The display can only be opened on the user-interface thread"));
    EXPECT_FALSE(log.containsText("No display"));
    dialog->destroy();
}

TEST_F(DesktopTest, DialogsAreCreatedOnTheUiThreadFromAWorkerAndInlineFromItself) {
    Application& app = Application::instance();
    const std::thread::id ui = std::this_thread::get_id();
    std::vector<std::thread::id> initThreads;
    int destroyed = 0;
    // MessageHandlers cannot be copied, so each dialog gets a fresh set from this factory.
    auto handlers = [&] {
        MessageHandlers h;
        h.add(WM_INITDIALOG, [&](BaseWindow* w, MessageParam, MessageData) -> MessageResult {
            initThreads.push_back(std::this_thread::get_id());
            static_cast<DialogWindow*>(w)->setItemText(kLabel, "initialised");
            return 1;
        });
        h.add(WM_DESTROY, [&](BaseWindow*, MessageParam, MessageData) -> MessageResult {
            ++destroyed;
            return 0;
        });
        return h;
    };

    DialogWindow* fromWorker = nullptr;
    DialogWindow* fromUi = nullptr;
    // The first dialog is requested from the worker and the second from a task posted to the
    // user-interface thread, so both routes are covered.
    std::thread worker([&] {
        fromWorker = createDialog(kTestDialog, nullptr, handlers());
        app.post([&] {
            fromUi = createDialog(kTestDialog, nullptr, handlers());
            app.quit();
        });
    });
    app.run();
    worker.join();

    ASSERT_NE(nullptr, fromWorker);
    ASSERT_NE(nullptr, fromUi);
    // Both WM_INITDIALOG handlers ran on the user-interface thread, in creation order.
    EXPECT_EQ((std::vector<std::thread::id>{ui, ui}), initThreads);
    EXPECT_TRUE(GTK_IS_WINDOW(fromWorker->hwnd()));
    EXPECT_EQ("initialised", fromWorker->itemText(kLabel));
    EXPECT_EQ("Window library test", fromWorker->title());
    // Not shown until the owner shows it.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(fromWorker->hwnd())));

    fromWorker->destroy();
    fromUi->destroy();
    // Each destroy() delivered WM_DESTROY exactly once.
    EXPECT_EQ(2, destroyed);
    // A template id that was never registered gives null.
    EXPECT_EQ(nullptr, createDialog(4999, nullptr, MessageHandlers()));
}

TEST_F(DesktopTest, ACloseRequestOnlyReachesTheHandlerAndButtonsSendCommands) {
    int closes = 0;
    std::vector<int> commands;
    MessageHandlers h;
    // Returns 0 and destroys nothing, so a close request must leave the window in place.
    h.add(WM_CLOSE, [&](BaseWindow*, MessageParam, MessageData) -> MessageResult {
        ++closes;
        return 0;
    });
    h.add(WM_COMMAND, [&](BaseWindow*, MessageParam wp, MessageData) -> MessageResult {
        if (commandNotification(wp) == BN_CLICKED)
            commands.push_back(commandControlId(wp));
        return 0;
    });
    DialogWindow* dialog = createDialog(kTestDialog, nullptr, std::move(h));
    ASSERT_NE(nullptr, dialog);
    dialog->show();
    GtkWidget* window = static_cast<GtkWidget*>(dialog->hwnd());
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(window); }));

    // The window manager's close button and Alt+F4 arrive as a delete event.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // Takes a reference because gdk_event_free releases the event's window.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    gtk_main_do_event(event);
    gdk_event_free(event);
    desktoptest::pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(1, closes);
    // The handle and the visibility are unchanged, so the delete event was passed to the handler
    // and not acted on.
    EXPECT_EQ(window, dialog->hwnd());
    EXPECT_TRUE(gtk_widget_get_visible(window));

    // The click signal is emitted synchronously, so the command is recorded without pumping.
    gtk_button_clicked(GTK_BUTTON(dialog->item(kButton)));
    EXPECT_EQ(std::vector<int>{kButton}, commands);
    dialog->destroy();
}

TEST_F(DesktopTest, MessageBoxesShowTheTextCaptionAndIconOfTheirTypeUntilAnswered) {
    struct Case {
        uint32_t flags;
        GtkMessageType type;
        const char* icon;
    } cases[] = {
        {MB_ICONWARNING, GTK_MESSAGE_WARNING, "dialog-warning"},
        {MB_ICONINFORMATION, GTK_MESSAGE_INFO, "dialog-information"},
        {MB_ICONERROR, GTK_MESSAGE_ERROR, "dialog-error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icon);
        // Markup characters are shown as they are.
        GtkWidget* box = static_cast<GtkWidget*>(showMessageBox(nullptr, "Text <b>%s</b>", "Caption", c.flags));
        ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(box));
        GtkMessageType type;
        g_object_get(box, "message-type", &type, nullptr);
        EXPECT_EQ(c.type, type);
        EXPECT_EQ("Text <b>%s</b>", desktoptest::messageText(GTK_WINDOW(box)));
        EXPECT_STREQ("Caption", gtk_window_get_title(GTK_WINDOW(box)));
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkWidget* image = gtk_message_dialog_get_image(GTK_MESSAGE_DIALOG(box));
        G_GNUC_END_IGNORE_DEPRECATIONS
        ASSERT_TRUE(GTK_IS_IMAGE(image));
        const gchar* iconName = nullptr;
        gtk_image_get_icon_name(GTK_IMAGE(image), &iconName, nullptr);
        EXPECT_STREQ(c.icon, iconName);
        ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(box); }));

        // Exactly one window carries the caption. The OK response destroys it, which the pump then
        // waits for.
        EXPECT_EQ(1u, desktoptest::windowsTitled("Caption").size());
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        EXPECT_TRUE(pumpUntil([&] { return desktoptest::windowsTitled("Caption").empty(); }));
    }
}

namespace {

// Answers the save dialog once it is on screen: chooses name in folder, or
// cancels. The chooser refuses an answer until it has loaded the folder, so
// the answer is repeated until the dialog has gone.
// Returns a flag that is set once the answer has seen its dialog go.
std::shared_ptr<bool> answerSaveDialog(const std::string& folder, const std::string& name, bool accept,
                                       bool* overwritePrompt) {
    // Heap-allocated and owned by the timeout. It deletes itself when the dialog has gone, so it
    // outlives answerSaveDialog.
    struct Answer {
        std::string folder, name;
        bool accept;
        bool* overwritePrompt;
        GtkWindow* dialog = nullptr;  // the dialog this answer belongs to, once seen
        std::shared_ptr<bool> finished;
    };
    auto finished = std::make_shared<bool>(false);
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* a = static_cast<Answer*>(data);
            auto found = desktoptest::windowsTitled("Save file");
            // On first sighting it records the overwrite setting and fills in folder and name,
            // then answers on later ticks.
            if (!a->dialog) {
                if (found.empty())
                    return G_SOURCE_CONTINUE;
                a->dialog = found.front();
                GtkFileChooser* chooser = GTK_FILE_CHOOSER(a->dialog);
                *a->overwritePrompt = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
                if (a->accept) {
                    gtk_file_chooser_set_current_folder(chooser, a->folder.c_str());
                    gtk_file_chooser_set_current_name(chooser, a->name.c_str());
                }
                return G_SOURCE_CONTINUE;
            }
            // The dialog has left the window list, so show() has returned and the timeout can end.
            if (std::find(found.begin(), found.end(), a->dialog) == found.end()) {
                *a->finished = true;
                delete a;
                return G_SOURCE_REMOVE;
            }
            // ACCEPT or CANCEL makes gtk_dialog_run return inside show().
            gtk_dialog_response(GTK_DIALOG(a->dialog), a->accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
            return G_SOURCE_CONTINUE;
        },
        new Answer{folder, name, accept, overwritePrompt, nullptr, finished});
    return finished;
}

} // namespace

TEST_F(DesktopTest, SaveDialogAddsTheDefaultExtensionAndACancelKeepsTheName) {
    boost::filesystem::path dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path();
    boost::filesystem::create_directories(dir);
    // The length 18 keeps the embedded NULs: 11 characters of "Zip archive", a NUL, 5 characters
    // of "*.zip" and a NUL.
    std::string filter("Zip archive\0*.zip\0", 18);

    SaveFileDialog save(nullptr, filter, OFN_OVERWRITEPROMPT);
    save.setDefaultExtension("zip");
    bool prompt = false;
    // Set up before show() blocks; the timeout fires inside gtk_dialog_run's nested loop.
    auto answered = answerSaveDialog(dir.string(), "support", true, &prompt);
    ASSERT_TRUE(save.show());
    // "support" has no extension, so "zip" is added, giving support.zip in the temporary folder.
    EXPECT_EQ((dir / "support.zip").string(), save.fileName());
    EXPECT_TRUE(prompt);
    // The test waits until this answer has finished before starting the next, so that two answers
    // never act on the same dialog.
    ASSERT_TRUE(pumpUntil([&] { return *answered; }));

    // A cancelled dialog returns false and keeps the name chosen last time.
    answered = answerSaveDialog(dir.string(), "", false, &prompt);
    EXPECT_FALSE(save.show());
    EXPECT_EQ((dir / "support.zip").string(), save.fileName());
    ASSERT_TRUE(pumpUntil([&] { return *answered; }));

    // With flags 0 there is no overwrite confirmation, and fileName() stays empty because nothing
    // was ever chosen.
    SaveFileDialog noPrompt(nullptr, filter, 0);
    answered = answerSaveDialog(dir.string(), "", false, &prompt);
    EXPECT_FALSE(noPrompt.show());
    EXPECT_FALSE(prompt);
    EXPECT_EQ("", noPrompt.fileName());
    ASSERT_TRUE(pumpUntil([&] { return *answered; }));
    boost::filesystem::remove_all(dir);
}
