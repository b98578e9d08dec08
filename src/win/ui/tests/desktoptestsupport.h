#pragma once

// Helpers for tests that run on a real (virtual) display.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace desktoptest {

// Runs the default main context until done() holds or the time-out passes.
template <typename Done> bool pumpUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the loop for a while so that the X server and GTK settle.
inline void pumpFor(std::chrono::milliseconds duration) {
    auto end = std::chrono::steady_clock::now() + duration;
    pumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, duration + std::chrono::seconds(1));
}

// Visible top-level windows whose title is title.
inline std::vector<GtkWindow*> windowsTitled(const std::string& title) {
    std::vector<GtkWindow*> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        const char* t = gtk_window_get_title(w);
        if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(w)))
            out.push_back(w);
    }
    g_list_free(all);
    return out;
}

// The primary and secondary text of a message dialog.
inline std::string messageText(GtkWindow* box) {
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Saves the screen as a PNG into $TANDREL_SCREENSHOT_DIR, when that is set,
// so a person can look at what the test showed.
inline void saveScreenshot(const std::string& name) {
    const char* dir = std::getenv("TANDREL_SCREENSHOT_DIR");
    if (!dir || !*dir)
        return;
    pumpFor(std::chrono::milliseconds(300));
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (shot) {
        gdk_pixbuf_save(shot, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    }
}

} // namespace desktoptest
