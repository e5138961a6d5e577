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
GtkWidget* g_replaceQuestion = nullptr;
GtkWidget* g_messageBox = nullptr;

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

// The dialog answers the user's last click or key in the program's windows (its own connection has seen no input
// yet): with that time the window manager shows it in front of them with the keyboard in it, where without it the
// dialog may open behind the window that has the keyboard now.
void PresentAfterUserInput(GtkWidget* dialog) {
    const unsigned long userTime = LastUserInputTime();
    if (userTime == 0) return;
    gtk_widget_realize(dialog);
    if (GdkWindow* own = gtk_widget_get_window(dialog); own && GDK_IS_X11_WINDOW(own))
        gdk_x11_window_set_user_time(own, static_cast<guint32>(userTime));
    gtk_window_present_with_time(GTK_WINDOW(dialog), static_cast<guint32>(userTime));
}

// Takes a dialog that has answered off the screen now, not at the next dialog.
void TakeDown(GtkWidget* dialog) {
    gtk_widget_destroy(dialog);
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    gdk_display_sync(gdk_display_get_default()); // the window is gone from the server before the answer is used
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

// Asks, the way the chooser itself asks, whether the existing file at path is to be replaced.
bool ConfirmReplace(GtkWindow* parent, const std::string& path) {
    gchar* name = g_path_get_basename(path.c_str());
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* shownName = g_filename_display_name(name);
    gchar* shownFolder = g_filename_display_basename(folder);
    gchar* primary =
        g_strdup_printf(g_dgettext("gtk30", "A file named “%s” already exists.  Do you want to replace it?"), shownName);
    gchar* secondary = g_strdup_printf(
        g_dgettext("gtk30", "The file already exists in “%s”.  Replacing it will overwrite its contents."),
        shownFolder);
    GtkWidget* question = GTK_WIDGET(g_object_new(GTK_TYPE_MESSAGE_DIALOG, "message-type", GTK_MESSAGE_QUESTION,
                                                  "buttons", GTK_BUTTONS_NONE, "text", primary, "secondary-text",
                                                  secondary, "transient-for", parent, "modal", TRUE, nullptr));
    g_free(primary);
    g_free(secondary);
    g_free(shownName);
    g_free(shownFolder);
    g_free(name);
    g_free(folder);
    if (!question) return false;
    gtk_dialog_add_button(GTK_DIALOG(question), g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(question), g_dgettext("gtk30", "_Replace"), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
    g_replaceQuestion = question;
    const gint answer = gtk_dialog_run(GTK_DIALOG(question));
    g_replaceQuestion = nullptr;
    if (!DialogConnectionLost()) gtk_widget_destroy(question);
    return answer == GTK_RESPONSE_ACCEPT;
}

// The chooser's own overwrite question is not used: it sees the name before the default extension is added and
// before its entry's completion is taken (a name typed without extension replaced an existing document unasked).
// The question is asked here instead, about the file that will really be written; "no" keeps the chooser open.
void OnSaveResponse(GtkDialog* dialog, gint response, gpointer extension) {
    if (response != GTK_RESPONSE_ACCEPT) return;
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (!chosen) return;
    const std::string typed = chosen;
    g_free(chosen);
    const std::string path = ApplyDefaultExtension(typed, static_cast<const char*>(extension));
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return;
    if (!ConfirmReplace(GTK_WINDOW(dialog), path)) g_signal_stop_emission_by_name(dialog, "response");
}

gboolean AcceptLater(gpointer) {
    if (g_openDialog) gtk_dialog_response(GTK_DIALOG(g_openDialog), GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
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
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
        if (!request.suggestedName.empty()) gtk_file_chooser_set_current_name(chooser, request.suggestedName.c_str());
        g_signal_connect(dialog, "response", G_CALLBACK(OnSaveResponse),
                         const_cast<char*>(request.defaultExtension.c_str()));
    }
    AddFilters(chooser, request.filters);
    // Left to itself the folder chooser opens on its recent files, where neither a folder typed into its location
    // field nor its accept button takes anything: it starts in a folder instead.
    if (request.kind == FileDialogKind::PickFolder &&
        (request.startFolder.empty() || !gtk_file_chooser_set_current_folder(chooser, request.startFolder.c_str())))
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    SetOwner(dialog, request.owner);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    PresentAfterUserInput(dialog);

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
    TakeDown(dialog);
    return paths;
}

bool RunGtkMessageBox(GuiWindow* owner, bool warning, const std::string& title, const std::string& text) {
    if (g_openDialog || g_messageBox || DisplayConnectionLost() || !EnsureGtk() || DialogConnectionLost())
        return false;
    GtkWidget* box = GTK_WIDGET(g_object_new(GTK_TYPE_MESSAGE_DIALOG, "message-type",
                                             warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, "buttons",
                                             GTK_BUTTONS_OK, "title", title.c_str(), "text", text.c_str(), nullptr));
    if (!box) return false;
    SetOwner(box, owner);
    gtk_window_set_modal(GTK_WINDOW(box), TRUE);
    PresentAfterUserInput(box);
    {
        g_messageBox = box;
        RenderTimerGuard timer;
        gtk_dialog_run(GTK_DIALOG(box));
        g_messageBox = nullptr;
    }
    if (!DialogConnectionLost()) TakeDown(box);
    return true;
}

void CancelGtkFileDialog() {
    if (g_messageBox) gtk_dialog_response(GTK_DIALOG(g_messageBox), GTK_RESPONSE_CANCEL);
    if (g_replaceQuestion) gtk_dialog_response(GTK_DIALOG(g_replaceQuestion), GTK_RESPONSE_CANCEL);
    if (g_openDialog) gtk_dialog_response(GTK_DIALOG(g_openDialog), GTK_RESPONSE_CANCEL);
}

} // namespace platform

namespace platform {

bool AcceptSaveDialogForTesting(const std::string& folder, const std::string& name) {
    if (!g_openDialog || g_replaceQuestion) return false;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(g_openDialog);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    // Later, from the chooser's own loop, as the user's press of its button would come.
    g_idle_add(AcceptLater, nullptr);
    return true;
}

bool AnswerReplaceQuestionForTesting(bool replace) {
    if (!g_replaceQuestion) return false;
    gtk_dialog_response(GTK_DIALOG(g_replaceQuestion), replace ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    return true;
}

} // namespace platform
