#include "platform/tray_icon.h"

#include "platform/dbus_connect.h"
#include "platform/gui_window.h"
#include "platform/images.h"
#include "platform/log.h"

#include <SDL.h>
#include <cstdlib>
#include <cstring>
#include <dbus/dbus.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr int kIconSide = 64;

constexpr const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/><property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/><property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/><property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/><property name='Menu' type='o' access='read'/>"
    "<method name='Activate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='Scroll'><arg type='i' direction='in'/><arg type='s' direction='in'/></method>"
    "<signal name='NewToolTip'/></interface></node>";

// The icon as the protocol wants it: ARGB32 in network byte order, 64 x 64.
const std::vector<uint8_t>& IconPixmap() {
    static const std::vector<uint8_t> pixmap = [] {
        std::vector<uint8_t> out;
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        if (!DecodeImageResource(kIconResource, kIconSide, rgba, w, h)) return out;
        out.resize(kIconSide * kIconSide * 4);
        for (int y = 0; y < kIconSide; ++y)
            for (int x = 0; x < kIconSide; ++x) {
                const uint8_t* p = &rgba[(static_cast<size_t>(y * h / kIconSide) * w + x * w / kIconSide) * 4];
                uint8_t* q = &out[(static_cast<size_t>(y) * kIconSide + x) * 4];
                q[0] = p[3];
                q[1] = p[0];
                q[2] = p[1];
                q[3] = p[2];
            }
        return out;
    }();
    return pixmap;
}

void AppendString(DBusMessageIter* it, int type, const char* text) {
    dbus_message_iter_append_basic(it, type, &text);
}

void AppendPixmaps(DBusMessageIter* it) {
    DBusMessageIter array, entry, bytes;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "(iiay)", &array);
    const std::vector<uint8_t>& pixmap = IconPixmap();
    if (!pixmap.empty()) {
        dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
        dbus_int32_t side = kIconSide;
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &side);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &side);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "y", &bytes);
        const uint8_t* data = pixmap.data();
        dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(pixmap.size()));
        dbus_message_iter_close_container(&entry, &bytes);
        dbus_message_iter_close_container(&array, &entry);
    }
    dbus_message_iter_close_container(it, &array);
}

// Appends the value of one property as a variant; false for an unknown name.
bool AppendProperty(DBusMessageIter* it, const std::string& name, const std::string& tooltip) {
    DBusMessageIter variant;
    auto simple = [&](int type, const char* signature, const void* value) {
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, signature, &variant);
        dbus_message_iter_append_basic(&variant, type, value);
        dbus_message_iter_close_container(it, &variant);
        return true;
    };
    const char* text = nullptr;
    if (name == "Category") return text = "ApplicationStatus", simple(DBUS_TYPE_STRING, "s", &text);
    if (name == "Id") return text = "ulvo", simple(DBUS_TYPE_STRING, "s", &text);
    if (name == "Title") return text = "Ulvo", simple(DBUS_TYPE_STRING, "s", &text);
    if (name == "Status") return text = "Active", simple(DBUS_TYPE_STRING, "s", &text);
    if (name == "IconName") return text = "", simple(DBUS_TYPE_STRING, "s", &text);
    if (name == "Menu") return text = "/NO_DBUSMENU", simple(DBUS_TYPE_OBJECT_PATH, "o", &text);
    if (name == "WindowId") {
        dbus_int32_t zero = 0;
        return simple(DBUS_TYPE_INT32, "i", &zero);
    }
    if (name == "ItemIsMenu") {
        dbus_bool_t no = FALSE;
        return simple(DBUS_TYPE_BOOLEAN, "b", &no);
    }
    if (name == "IconPixmap") {
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "a(iiay)", &variant);
        AppendPixmaps(&variant);
        dbus_message_iter_close_container(it, &variant);
        return true;
    }
    if (name == "ToolTip") {
        DBusMessageIter tip;
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "(sa(iiay)ss)", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_STRUCT, nullptr, &tip);
        AppendString(&tip, DBUS_TYPE_STRING, "");
        AppendPixmaps(&tip);
        AppendString(&tip, DBUS_TYPE_STRING, tooltip.c_str());
        AppendString(&tip, DBUS_TYPE_STRING, "");
        dbus_message_iter_close_container(&variant, &tip);
        dbus_message_iter_close_container(it, &variant);
        return true;
    }
    return false;
}

constexpr const char* kPropertyNames[] = {"Category", "Id",         "Title",   "Status",     "WindowId",
                                          "IconName", "IconPixmap", "ToolTip", "ItemIsMenu", "Menu"};

void WakeMainLoop() {
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        SDL_PushEvent(&event);
    }
}

} // namespace

struct TrayIcon::Bus {
    DBusConnection* connection = nullptr;
    std::string service;
};

std::string CutTooltip(const std::string& text) {
    size_t characters = 0, i = 0;
    while (i < text.size() && characters < 127) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + length > text.size()) break;
        i += length;
        ++characters;
    }
    return text.substr(0, i);
}

int TrayClickAction(bool hiddenInTray, bool visible, bool minimized, bool inFront) {
    if (hiddenInTray || !visible || minimized) return 0;
    return inFront ? 2 : 1;
}

TrayIcon::TrayIcon() = default;

TrayIcon::~TrayIcon() {
    remove();
}

std::string TrayIcon::serviceName() const {
    return bus_ ? bus_->service : std::string();
}

bool TrayIcon::add(GuiWindow* owner, const std::string& tooltip) {
    if (!owner) return false;
    if (added_ && owner == owner_) {
        setTooltip(tooltip);
        return true;
    }
    if (added_) remove();
    DBusConnection* connection = OpenSessionBus();
    if (!connection) return false;
    DBusError error;
    dbus_error_init(&error);
    auto fail = [&] {
        dbus_error_free(&error);
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return false;
    };
    static int counter = 0;
    const std::string service =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    if (dbus_bus_request_name(connection, service.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        return fail();

    static const DBusObjectPathVTable vtable = {
        nullptr,
        [](DBusConnection* c, DBusMessage* message, void* data) -> DBusHandlerResult {
            auto* self = static_cast<TrayIcon*>(data);
            const char* interface = dbus_message_get_interface(message);
            const char* member = dbus_message_get_member(message);
            if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL || !member)
                return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
            const std::string m = member, i = interface ? interface : "";
            DBusMessage* reply = nullptr;
            if (i == kItemInterface || i.empty()) {
                if (m == "Activate" || m == "SecondaryActivate") {
                    self->activated_ = true;
                    WakeMainLoop();
                } else if (m == "ContextMenu") {
                    self->menuAsked_ = true;
                    WakeMainLoop();
                } else if (m != "Scroll") {
                    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
                }
                reply = dbus_message_new_method_return(message);
            } else if (i == "org.freedesktop.DBus.Introspectable" && m == "Introspect") {
                reply = dbus_message_new_method_return(message);
                dbus_message_append_args(reply, DBUS_TYPE_STRING, &kIntrospection, DBUS_TYPE_INVALID);
            } else if (i == kPropertiesInterface && (m == "Get" || m == "GetAll")) {
                std::string tooltip;
                {
                    std::lock_guard<std::mutex> lock(self->mutex_);
                    tooltip = self->sharedTooltip_;
                }
                const char* askedInterface = "";
                const char* name = "";
                dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &askedInterface, DBUS_TYPE_STRING, &name,
                                      DBUS_TYPE_INVALID);
                reply = dbus_message_new_method_return(message);
                DBusMessageIter it;
                dbus_message_iter_init_append(reply, &it);
                if (m == "Get") {
                    if (!AppendProperty(&it, name, tooltip)) {
                        dbus_message_unref(reply);
                        reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_PROPERTY, name);
                    }
                } else {
                    DBusMessageIter dict, entry;
                    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
                    for (const char* property : kPropertyNames) {
                        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                        AppendString(&entry, DBUS_TYPE_STRING, property);
                        AppendProperty(&entry, property, tooltip);
                        dbus_message_iter_close_container(&dict, &entry);
                    }
                    dbus_message_iter_close_container(&it, &dict);
                }
            } else {
                return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
            }
            dbus_connection_send(c, reply, nullptr);
            dbus_message_unref(reply);
            return DBUS_HANDLER_RESULT_HANDLED;
        },
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    if (!dbus_connection_try_register_object_path(connection, kItemPath, &vtable, this, &error)) return fail();

    // A watcher that goes away and comes back (the panel restarted) needs
    // the icon registered again.
    dbus_bus_add_match(connection,
                       "type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                       "arg0='org.kde.StatusNotifierWatcher'",
                       nullptr);
    dbus_connection_add_filter(
        connection,
        [](DBusConnection*, DBusMessage* message, void* data) -> DBusHandlerResult {
            if (dbus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged")) {
                const char *name = "", *before = "", *after = "";
                if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                                          DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID) &&
                    std::strcmp(name, kWatcherName) == 0 && *after) {
                    static_cast<TrayIcon*>(data)->watcherRestarted_ = true;
                    WakeMainLoop();
                }
            }
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        },
        this, nullptr);

    DBusMessage* call = dbus_message_new_method_call(kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                                                     "RegisterStatusNotifierItem");
    const char* serviceText = service.c_str();
    dbus_message_append_args(call, DBUS_TYPE_STRING, &serviceText, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, 1000, &error);
    dbus_message_unref(call);
    if (!reply) return fail();
    dbus_message_unref(reply);

    bus_ = std::make_unique<Bus>();
    bus_->connection = connection;
    bus_->service = service;
    owner_ = owner;
    tooltip_ = CutTooltip(tooltip);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sharedTooltip_ = tooltip_;
    }
    activated_ = menuAsked_ = watcherRestarted_ = false;
    stop_ = false;
    thread_ = std::thread([this] { serve(); });
    added_ = true;
    return true;
}

void TrayIcon::serve() {
    while (!stop_ && dbus_connection_read_write_dispatch(bus_->connection, 100)) {
    }
}

void TrayIcon::setTooltip(const std::string& tooltip) {
    const std::string cut = CutTooltip(tooltip);
    if (!added_ || cut == tooltip_) return;
    DBusMessage* signal = dbus_message_new_signal(kItemPath, kItemInterface, "NewToolTip");
    if (!signal) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sharedTooltip_ = cut;
    }
    const bool sent = dbus_connection_send(bus_->connection, signal, nullptr);
    dbus_message_unref(signal);
    if (sent) {
        dbus_connection_flush(bus_->connection);
        tooltip_ = cut;
    }
}

void TrayIcon::remove() {
    if (!added_) return;
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    // Leaving the bus takes the name away; the watcher drops the icon.
    dbus_connection_close(bus_->connection);
    dbus_connection_unref(bus_->connection);
    bus_.reset();
    added_ = false;
    owner_ = nullptr;
    tooltip_.clear();
}

void TrayIcon::poll() {
    if (!added_ || !owner_) return;
    if (activated_.exchange(false)) owner_->trayShowRequested = true;
    if (menuAsked_.exchange(false)) owner_->trayMenuRequested = true;
    if (watcherRestarted_.exchange(false)) owner_->taskbarCreated = true;
}

} // namespace platform
