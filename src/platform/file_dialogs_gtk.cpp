#include "platform/file_dialogs_gtk.h"

#include "platform/gui_window.h"
#include "platform/log.h"
#include "platform/stop_signals.h"
#include "platform/x11_window_loss.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

GtkWidget* g_openDialog = nullptr;

bool HaveDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// GTK is started on the first dialog, not at program start: most runs never
// open one. It must not change the program's locale (numbers in documents
// and logs are written with a decimal point), so only the language of its
// own texts follows the desktop, as the system's dialogs would.
bool EnsureGtk() {
    static bool ready = false;
    static bool prepared = false;
    static bool failureLogged = false;
    if (ready) return true;
    if (!HaveDisplay()) return false;
    if (!prepared) {
        prepared = true;
        gtk_disable_setlocale();
        std::setlocale(LC_MESSAGES, "");
        // The windows live on X11; the dialogs follow them there when they can.
        gdk_set_allowed_backends("x11,*");
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        if (!failureLogged) Log("dialog: GTK se nepodarilo spustit - dialogy pro soubory nejsou k dispozici");
        failureLogged = true;
        return false;
    }
    // GTK put in its handler of broken connections, which ends the process at once.
    TakeConnectionErrorsFirst();
    ready = true;
    return true;
}

// The dialogs' own connection to the X server (GTK opens one), or the windows' one, was found broken: the server
// ended, or closed it. No dialog can be shown or taken down over it any more.
bool DialogConnectionLost() {
    if (DisplayConnectionLost()) return true;
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) && XConnectionLost(gdk_x11_display_get_xdisplay(display));
}

// "*.mp3" as a pattern that ignores ASCII case: "*.[mM][pP]3".
std::string CaseFreePattern(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

gboolean IsExecutableFile(const GtkFileFilterInfo* info, gpointer) {
    if (!info->filename) return FALSE;
    GStatBuf st;
    return g_stat(info->filename, &st) == 0 && S_ISREG(st.st_mode) && access(info->filename, X_OK) == 0;
}

void AddFilters(GtkFileChooser* chooser, const std::vector<FileDialogFilter>& filters) {
    bool first = true;
    for (const FileDialogFilter& entry : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.description.c_str());
        if (entry.executables) {
            gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, IsExecutableFile, nullptr, nullptr);
        } else if (entry.patterns == "*.*") {
            gtk_file_filter_add_pattern(filter, "*"); // every file, also those without a dot
        } else {
            size_t start = 0;
            while (start <= entry.patterns.size()) {
                size_t end = entry.patterns.find(';', start);
                if (end == std::string::npos) end = entry.patterns.size();
                const std::string one = entry.patterns.substr(start, end - start);
                if (!one.empty()) gtk_file_filter_add_pattern(filter, CaseFreePattern(one).c_str());
                start = end + 1;
            }
        }
        gtk_file_chooser_add_filter(chooser, filter); // the chooser takes the reference
        if (first) gtk_file_chooser_set_filter(chooser, filter);
        first = false;
    }
}

// Keeps the dialog above the owner's window, which lives on SDL's connection.
void SetOwner(GtkWidget* dialog, GuiWindow* owner) {
    if (!owner || !owner->window) return;
    GdkDisplay* display = gtk_widget_get_display(dialog);
    if (!GDK_IS_X11_DISPLAY(display)) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(owner->window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, info.info.x11.window);
    if (!foreign) return;
    gtk_widget_realize(dialog);
    if (GdkWindow* own = gtk_widget_get_window(dialog)) gdk_window_set_transient_for(own, foreign);
    g_object_unref(foreign);
}

gboolean OnRenderTimer(gpointer) {
    // A stop asked by the system ends the chooser as a cancel: the program has to get back to its main loop to end.
    if (StopSignalReceived() != 0) CancelGtkFileDialog();
    // A lost connection ends it the same way, without drawing over it.
    if (DialogConnectionLost()) {
        CancelGtkFileDialog();
        return G_SOURCE_CONTINUE;
    }
    DialogRenderTick();
    return G_SOURCE_CONTINUE;
}

// The render timer, removed when the dialog ends however it ends.
class RenderTimerGuard {
public:
    RenderTimerGuard() : id_(g_timeout_add(33, OnRenderTimer, nullptr)) {}
    ~RenderTimerGuard() {
        if (id_ != 0) g_source_remove(id_);
    }
    RenderTimerGuard(const RenderTimerGuard&) = delete;
    RenderTimerGuard& operator=(const RenderTimerGuard&) = delete;

private:
    guint id_;
};

std::vector<std::string> TakeChosen(GtkFileChooser* chooser, bool several) {
    std::vector<std::string> paths;
    if (several) {
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* it = names; it; it = it->next) {
            if (it->data) paths.emplace_back(static_cast<const char*>(it->data));
        }
        g_slist_free_full(names, g_free);
    } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        paths.emplace_back(name);
        g_free(name);
    }
    return paths;
}

// A label of GTK's own catalogue without its mnemonic mark ("_Open" → "Open", "__" stays one '_').
std::string WithoutMnemonic(const char* label) {
    std::string text;
    for (const char* c = label; *c != '\0'; ++c) {
        if (*c == '_' && c[1] != '\0') ++c;
        text += *c;
    }
    return text;
}

} // namespace

std::string FileDialogTitle(FileDialogKind kind) {
    // The dialogs have no title of their own: each is named by the desktop's own word for what it does, in the
    // desktop's language (GTK's catalogue has no plain "Open"/"Save As", only its labels).
    if (kind == FileDialogKind::SaveFile) return WithoutMnemonic(g_dpgettext2("gtk30", "Stock label", "Save _As"));
    return WithoutMnemonic(g_dgettext("gtk30", "_Open"));
}

std::vector<std::string> RunGtkFileDialog(const FileDialogRequest& request) {
    if (g_openDialog || DisplayConnectionLost() || !EnsureGtk() || DialogConnectionLost()) return {};
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* acceptLabel = "_Open";
    if (request.kind == FileDialogKind::SaveFile) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        acceptLabel = "_Save";
    } else if (request.kind == FileDialogKind::PickFolder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    }
    // GTK translates its own stock labels into the desktop's language.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(FileDialogTitle(request.kind).c_str(), nullptr, action,
                                                    g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
                                                    g_dgettext("gtk30", acceptLabel), GTK_RESPONSE_ACCEPT, nullptr);
    if (!dialog) return {};
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, request.kind == FileDialogKind::OpenFiles);
    if (request.kind == FileDialogKind::SaveFile) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.suggestedName.empty()) gtk_file_chooser_set_current_name(chooser, request.suggestedName.c_str());
    }
    AddFilters(chooser, request.filters);
    // Left to itself the folder chooser opens on its recent files, where neither a folder typed into its location
    // field nor its accept button takes anything: it starts in a folder instead.
    if (request.kind == FileDialogKind::PickFolder &&
        (request.startFolder.empty() || !gtk_file_chooser_set_current_folder(chooser, request.startFolder.c_str())))
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    SetOwner(dialog, request.owner);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The chooser answers the user's last click or key in the program's windows (its own connection has seen no
    // input yet): with that time the window manager shows it in front of them with the keyboard in its name field,
    // where without it the chooser may open behind the window that has the keyboard now.
    const unsigned long userTime = LastUserInputTime();
    if (userTime != 0) {
        gtk_widget_realize(dialog);
        if (GdkWindow* own = gtk_widget_get_window(dialog); own && GDK_IS_X11_WINDOW(own))
            gdk_x11_window_set_user_time(own, static_cast<guint32>(userTime));
        gtk_window_present_with_time(GTK_WINDOW(dialog), static_cast<guint32>(userTime));
    }

    gint response = GTK_RESPONSE_CANCEL;
    {
        g_openDialog = dialog;
        RenderTimerGuard timer;
        response = gtk_dialog_run(GTK_DIALOG(dialog));
        g_openDialog = nullptr;
    }
    std::vector<std::string> paths;
    // Over a lost connection the dialog is not taken down (that would talk to the server): the program is ending.
    if (DialogConnectionLost()) return paths;
    if (response == GTK_RESPONSE_ACCEPT) paths = TakeChosen(chooser, request.kind == FileDialogKind::OpenFiles);
    gtk_widget_destroy(dialog);
    // Let GTK take the window off the screen now, not at the next dialog.
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    gdk_display_sync(gdk_display_get_default()); // the window is gone from the server before the answer is used
    return paths;
}

void CancelGtkFileDialog() {
    if (g_openDialog) gtk_dialog_response(GTK_DIALOG(g_openDialog), GTK_RESPONSE_CANCEL);
}

} // namespace platform
