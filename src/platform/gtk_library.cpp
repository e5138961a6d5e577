// GTK is loaded with the first file dialog, not with the program: its libraries (with those of its drawing, text
// and accessibility) are a good part of what the player would otherwise map and relocate at every start, while most
// runs open no dialog. The file dialogs (file_dialogs_gtk.cpp) call GTK's functions by their names as usual; the
// program links these stand-ins of the same names instead of GTK, each of which loads GTK on its first call (on the
// interface thread, where the dialogs run and where starting GTK reads its settings anyway) and forwards to GTK's
// function. GLib and GObject stay linked as before.
//
// Should GTK be missing, gtk_init_check fails (the dialogs' own report of a GTK that cannot start) and the other
// stand-ins, never reached then, answer null or nothing. The stand-ins are hidden from the libraries loaded later:
// GTK calling itself finds its own functions, never these.
#include "platform/log.h"

#include <cstdarg>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <type_traits>

namespace {

void* GtkLibrary() {
    static void* const handle = [] {
        // Global: the modules GTK loads later (input methods, themes' engines) find its functions as usual.
        void* loaded = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
        if (loaded == nullptr) {
            const char* why = dlerror();
            platform::Log("dialog: knihovnu GTK nejde nacist (%s)", why != nullptr ? why : "?");
        }
        return loaded;
    }();
    return handle;
}

// GTK's (or GDK's) function of that name, null when it is not there.
void* FindGtkFunction(const char* name) {
    void* handle = GtkLibrary();
    void* found = handle != nullptr ? dlsym(handle, name) : nullptr;
    if (handle != nullptr && found == nullptr) platform::Log("dialog: funkce %s v GTK neni", name);
    return found;
}

template <typename R> R MissingGtkResult() {
    if constexpr (!std::is_void_v<R>) return R{};
}

} // namespace

// Defines the stand-in of a function: its type as declared, its parameter list and its arguments.
#define ULVO_GTK_CALL(result, name, parameters, arguments)                                                          \
    extern "C" __attribute__((visibility("hidden"))) result name parameters {                                      \
        using Function = result(*) parameters;                                                                     \
        static const Function function = reinterpret_cast<Function>(FindGtkFunction(#name));                       \
        if (function == nullptr) return MissingGtkResult<result>();                                                \
        return function arguments;                                                                                 \
    }

// GDK
ULVO_GTK_CALL(GdkDisplay*, gdk_display_get_default, (void), ())
ULVO_GTK_CALL(void, gdk_display_sync, (GdkDisplay * display), (display))
ULVO_GTK_CALL(void, gdk_set_allowed_backends, (const gchar* backends), (backends))
ULVO_GTK_CALL(void, gdk_window_set_transient_for, (GdkWindow * window, GdkWindow* parent), (window, parent))
ULVO_GTK_CALL(GType, gdk_x11_display_get_type, (void), ())
ULVO_GTK_CALL(Display*, gdk_x11_display_get_xdisplay, (GdkDisplay * display), (display))
ULVO_GTK_CALL(GdkWindow*, gdk_x11_window_foreign_new_for_display, (GdkDisplay * display, Window window),
              (display, window))
ULVO_GTK_CALL(GType, gdk_x11_window_get_type, (void), ())
ULVO_GTK_CALL(void, gdk_x11_window_set_user_time, (GdkWindow * window, guint32 timestamp), (window, timestamp))

// GTK
ULVO_GTK_CALL(void, gtk_disable_setlocale, (void), ())
ULVO_GTK_CALL(gboolean, gtk_init_check, (int* argc, char*** argv), (argc, argv))
ULVO_GTK_CALL(gboolean, gtk_events_pending, (void), ())
ULVO_GTK_CALL(gboolean, gtk_main_iteration_do, (gboolean blocking), (blocking))
ULVO_GTK_CALL(GtkWidget*, gtk_dialog_add_button, (GtkDialog * dialog, const gchar* button_text, gint response_id),
              (dialog, button_text, response_id))
ULVO_GTK_CALL(GType, gtk_dialog_get_type, (void), ())
ULVO_GTK_CALL(GType, gtk_message_dialog_get_type, (void), ())
ULVO_GTK_CALL(void, gtk_dialog_response, (GtkDialog * dialog, gint response_id), (dialog, response_id))
ULVO_GTK_CALL(gint, gtk_dialog_run, (GtkDialog * dialog), (dialog))
ULVO_GTK_CALL(void, gtk_dialog_set_default_response, (GtkDialog * dialog, gint response_id), (dialog, response_id))
ULVO_GTK_CALL(GType, gtk_window_get_type, (void), ())
ULVO_GTK_CALL(void, gtk_window_present_with_time, (GtkWindow * window, guint32 timestamp), (window, timestamp))
ULVO_GTK_CALL(void, gtk_window_set_modal, (GtkWindow * window, gboolean modal), (window, modal))
ULVO_GTK_CALL(GType, gtk_widget_get_type, (void), ())
ULVO_GTK_CALL(void, gtk_widget_destroy, (GtkWidget * widget), (widget))
ULVO_GTK_CALL(GdkDisplay*, gtk_widget_get_display, (GtkWidget * widget), (widget))
ULVO_GTK_CALL(GdkWindow*, gtk_widget_get_window, (GtkWidget * widget), (widget))
ULVO_GTK_CALL(void, gtk_widget_realize, (GtkWidget * widget), (widget))
ULVO_GTK_CALL(GType, gtk_file_chooser_get_type, (void), ())
ULVO_GTK_CALL(void, gtk_file_chooser_add_filter, (GtkFileChooser * chooser, GtkFileFilter* filter), (chooser, filter))
ULVO_GTK_CALL(gchar*, gtk_file_chooser_get_filename, (GtkFileChooser * chooser), (chooser))
ULVO_GTK_CALL(GSList*, gtk_file_chooser_get_filenames, (GtkFileChooser * chooser), (chooser))
ULVO_GTK_CALL(gboolean, gtk_file_chooser_set_current_folder, (GtkFileChooser * chooser, const gchar* filename),
              (chooser, filename))
ULVO_GTK_CALL(void, gtk_file_chooser_set_current_name, (GtkFileChooser * chooser, const gchar* name), (chooser, name))
ULVO_GTK_CALL(void, gtk_file_chooser_set_do_overwrite_confirmation,
              (GtkFileChooser * chooser, gboolean do_overwrite_confirmation), (chooser, do_overwrite_confirmation))
ULVO_GTK_CALL(void, gtk_file_chooser_set_filter, (GtkFileChooser * chooser, GtkFileFilter* filter), (chooser, filter))
ULVO_GTK_CALL(void, gtk_file_chooser_set_local_only, (GtkFileChooser * chooser, gboolean local_only),
              (chooser, local_only))
ULVO_GTK_CALL(void, gtk_file_chooser_set_select_multiple, (GtkFileChooser * chooser, gboolean select_multiple),
              (chooser, select_multiple))
ULVO_GTK_CALL(GtkFileFilter*, gtk_file_filter_new, (void), ())
ULVO_GTK_CALL(void, gtk_file_filter_set_name, (GtkFileFilter * filter, const gchar* name), (filter, name))
ULVO_GTK_CALL(void, gtk_file_filter_add_pattern, (GtkFileFilter * filter, const gchar* pattern), (filter, pattern))
ULVO_GTK_CALL(void, gtk_file_filter_add_custom,
              (GtkFileFilter * filter, GtkFileFilterFlags needed, GtkFileFilterFunc func, gpointer data,
               GDestroyNotify notify),
              (filter, needed, func, data, notify))

#undef ULVO_GTK_CALL

// The chooser dialog takes its buttons as pairs of a label and a response, ended by a null label. GTK has no form of
// it that takes them as a list, so the stand-in makes the dialog without buttons and adds them one by one, as GTK's
// own function does.
extern "C" __attribute__((visibility("hidden"))) GtkWidget*
gtk_file_chooser_dialog_new(const gchar* title, GtkWindow* parent, GtkFileChooserAction action,
                            const gchar* first_button_text, ...) {
    using Make = GtkWidget* (*)(const gchar*, GtkWindow*, GtkFileChooserAction, const gchar*, ...);
    using AddButton = GtkWidget* (*)(GtkDialog*, const gchar*, gint);
    static const Make make = reinterpret_cast<Make>(FindGtkFunction("gtk_file_chooser_dialog_new"));
    static const AddButton addButton = reinterpret_cast<AddButton>(FindGtkFunction("gtk_dialog_add_button"));
    if (make == nullptr || addButton == nullptr) return nullptr;
    GtkWidget* dialog = make(title, parent, action, nullptr);
    if (dialog == nullptr) return nullptr;
    va_list buttons;
    va_start(buttons, first_button_text);
    for (const gchar* text = first_button_text; text != nullptr; text = va_arg(buttons, const gchar*)) {
        const gint response = va_arg(buttons, gint);
        addButton(GTK_DIALOG(dialog), text, response);
    }
    va_end(buttons);
    return dialog;
}
