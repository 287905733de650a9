// The Windows tray: a hidden window that owns the notification-area icon,
// shows balloons through the icon's info fields and offers one menu command,
// "Quit". start() runs the window's message loop on the calling (main)
// thread until the window is destroyed; every tray handler, the quit flow
// and its message box run there.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <atomic>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/config/version.h"
#include "core/log/log.h"
#include "desktop/app_name.h"
#include "desktop/log_tag.h"
#include "desktop/quit_flow.h"
#include "desktop/systray_const.h"
#include "desktop/tray_icon.h"

namespace tandril::desktop {

namespace {

using client_const::CTX_SYSTRAY;
namespace sc = systray_const;

constexpr UINT WM_TASKBAR_NOTIFY = WM_USER + sc::TASKBAR_NOTIFY_OFFSET;
constexpr UINT ICON_ID = 0;
// The shell applies its own minimum; the value is what the icon asks for.
constexpr UINT BALLOON_TIMEOUT_MS = 200;

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD rather than an
// error, so a file name that can't be shown never stops the quit question.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// Copies `text` into a fixed field of NOTIFYICONDATAW, cut to fit.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::wstring& text) {
    const std::size_t count = text.size() < N - 1 ? text.size() : N - 1;
    std::wmemcpy(field, text.data(), count);
    field[count] = L'\0';
}

// "Brolda Tandril 2.4.8"
std::string icon_tip() {
    const meta::VersionNumbers v = meta::version_numbers();
    std::string tip = sc::ICON_TIP;
    const std::string values[] = {client_const::APP_NAME, std::to_string(v.major),
                                  std::to_string(v.minor), std::to_string(v.patch)};
    std::size_t from = 0;
    for (const std::string& value : values) {
        const std::size_t at = tip.find("%s", from);
        if (at == std::string::npos) break;
        tip.replace(at, 2, value);
        from = at + value.size();
    }
    return tip;
}

std::filesystem::path icon_path() {
    std::filesystem::path path = std::filesystem::current_path();
    for (const char* part : sc::FPATH_ICON_PARTS) path /= part;
    return path;
}

std::string handle_text(HWND hwnd) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(hwnd));
}

struct MenuDeleter {
    void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

// An icon loaded from a file is ours to destroy; a shared system icon is not.
struct IconHandle {
    HICON icon = nullptr;
    bool owned = false;
    IconHandle() = default;
    IconHandle(const IconHandle&) = delete;
    IconHandle& operator=(const IconHandle&) = delete;
    ~IconHandle() {
        if (icon && owned) DestroyIcon(icon);
    }
};

class MessageBoxQuestion final : public QuitQuestion {
  public:
    explicit MessageBoxQuestion(HWND hwnd) : hwnd_(hwnd) {}
    std::optional<bool> ask(const std::string& title, const std::string& message) override {
        log::info("Showing message box. hwnd: {}", CTX_SYSTRAY, handle_text(hwnd_));
        const int answer = MessageBoxW(hwnd_, widen(message).c_str(), widen(title).c_str(),
                                       MB_YESNO | MB_ICONWARNING | MB_SYSTEMMODAL);
        return answer == IDYES;
    }

  private:
    HWND hwnd_;
};

class WindowsTrayIcon final : public TrayIcon {
  public:
    explicit WindowsTrayIcon(QuitServices quit)
        : flow_(std::move(quit)), icon_path_(icon_path()), tip_(widen(icon_tip())) {}

    ~WindowsTrayIcon() override {
        // The loop has ended by now (start() returned), or never ran.
        HWND hwnd = hwnd_.exchange(nullptr);
        if (hwnd) DestroyWindow(hwnd);
    }

    void start() override {
        {
            std::lock_guard lock(state_mutex_);
            if (stopped_) return;  // a stop came first: nothing to put up
            if (!create_window()) return;
        }
        run_message_loop();
    }

    void stop() override {
        std::lock_guard lock(state_mutex_);
        stopped_ = true;
        // Closing destroys the window on its own thread: on_destroy removes
        // the icon and ends the loop that start() runs.
        if (HWND hwnd = hwnd_.load()) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }

    void show_popup(const std::string& title, const std::string& message) override {
        HWND hwnd = hwnd_.load();
        if (!hwnd) throw std::runtime_error("the tray window does not exist yet");
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = hwnd;
        data.uID = ICON_ID;
        data.uFlags = NIF_INFO;
        copy_field(data.szInfo, widen(message));
        copy_field(data.szInfoTitle, widen(title));
        data.uTimeout = BALLOON_TIMEOUT_MS;
        data.dwInfoFlags = NIIF_NONE;
        if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
            throw std::runtime_error("Shell_NotifyIconW(NIM_MODIFY) failed: error " +
                                     std::to_string(GetLastError()));
        }
    }

  private:
    static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<WindowsTrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self) {
            switch (message) {
                case WM_DESTROY:
                    self->on_destroy(hwnd);
                    return 0;
                case WM_COMMAND:
                    self->on_command(LOWORD(wparam), lparam);
                    return 0;
                case WM_TASKBAR_NOTIFY:
                    return self->on_taskbar_notify(wparam, lparam);
                default:
                    // Explorer restarted: the notification area is new and
                    // empty, so the icon goes in again.
                    if (message == self->taskbar_created_ && self->taskbar_created_ != 0) {
                        self->add_icon(hwnd);
                        return 0;
                    }
                    break;
            }
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    bool create_window() {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        const std::wstring name = widen(client_const::APP_NAME);
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &WindowsTrayIcon::window_procedure;
        window_class.hInstance = instance;
        window_class.lpszClassName = name.c_str();
        if (!RegisterClassW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            log::error("Cannot register the tray's window class: error {}", CTX_SYSTRAY,
                       static_cast<unsigned long>(GetLastError()));
            return false;
        }
        taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
        HWND hwnd = CreateWindowW(name.c_str(), name.c_str(), WS_OVERLAPPED | WS_SYSMENU, 0, 0,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
        if (!hwnd) {
            log::error("Cannot create the tray's window: error {}", CTX_SYSTRAY,
                       static_cast<unsigned long>(GetLastError()));
            return false;
        }
        UpdateWindow(hwnd);  // never shown

        load_icon();
        create_menu();
        hwnd_ = hwnd;
        add_icon(hwnd);
        return true;
    }

    void load_icon() {
        icon_.icon = static_cast<HICON>(LoadImageW(nullptr, icon_path_.wstring().c_str(),
                                                   IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                   GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE));
        icon_.owned = icon_.icon != nullptr;
        if (!icon_.icon) {
            // A missing icon file leaves the tray usable with the system's
            // application icon.
            log::warn("Cannot load the tray icon {}: error {}", CTX_SYSTRAY, icon_path_.string(),
                      static_cast<unsigned long>(GetLastError()));
            // IDI_APPLICATION, in its wide form whatever UNICODE says.
            icon_.icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
        }
    }

    void create_menu() {
        menu_.reset(CreatePopupMenu());
        if (!menu_) return;
        const std::wstring text = widen(sc::CMD_EXIT_TXT);
        InsertMenuW(menu_.get(), 0, MF_BYPOSITION | MF_STRING, sc::CMD_EXIT_ID, text.c_str());
        SetMenuDefaultItem(menu_.get(), sc::CMD_EXIT_ID, FALSE);
    }

    void add_icon(HWND hwnd) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = hwnd;
        data.uID = ICON_ID;
        data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
        data.uCallbackMessage = WM_TASKBAR_NOTIFY;
        data.hIcon = icon_.icon;
        copy_field(data.szTip, tip_);
        if (!Shell_NotifyIconW(NIM_ADD, &data)) {
            log::warn("Cannot add the tray icon: error {}", CTX_SYSTRAY,
                      static_cast<unsigned long>(GetLastError()));
        }
    }

    void run_message_loop() {
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    LRESULT on_taskbar_notify(WPARAM, LPARAM lparam) {
        HWND hwnd = hwnd_.load();
        switch (static_cast<UINT>(lparam)) {
            case WM_RBUTTONUP: {
                log::info("captured right clicked in systray", CTX_SYSTRAY);
                POINT cursor{};
                GetCursorPos(&cursor);
                SetForegroundWindow(hwnd);
                TrackPopupMenu(menu_.get(), TPM_LEFTALIGN, cursor.x, cursor.y, 0, hwnd, nullptr);
                // Lets the menu close when the user clicks elsewhere.
                PostMessageW(hwnd, WM_NULL, 0, 0);
                break;
            }
            case WM_LBUTTONDBLCLK: {
                log::info("captured double-clicked in systray", CTX_SYSTRAY);
                const UINT id = GetMenuDefaultItem(menu_.get(), FALSE, 0);
                if (id == static_cast<UINT>(-1)) log::info("Can't find a default!", CTX_SYSTRAY);
                on_command(static_cast<long>(static_cast<int>(id)), 0);
                break;
            }
            default:
                break;
        }
        return 1;
    }

    void on_command(long command_id, LPARAM force_param) {
        // The question's box runs a nested message loop, so this may be
        // entered again while a question is open; the flow turns that away.
        MessageBoxQuestion question(hwnd_.load());
        flow_.on_command(command_id, static_cast<std::intptr_t>(force_param), question);
    }

    void on_destroy(HWND hwnd) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = hwnd;
        data.uID = ICON_ID;
        Shell_NotifyIconW(NIM_DELETE, &data);
        hwnd_ = nullptr;
        PostQuitMessage(0);
    }

    QuitFlow flow_;
    std::filesystem::path icon_path_;
    std::wstring tip_;
    std::atomic<HWND> hwnd_{nullptr};
    IconHandle icon_;
    MenuHandle menu_;
    UINT taskbar_created_ = 0;
    std::mutex state_mutex_;
    bool stopped_ = false;
};

}  // namespace

std::unique_ptr<TrayIcon> make_tray_icon(QuitServices quit) {
    return std::make_unique<WindowsTrayIcon>(std::move(quit));
}

}  // namespace tandril::desktop
