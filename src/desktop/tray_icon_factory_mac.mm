// The macOS tray: no icon, the balloons go to the user notification centre.
// start() makes the notification object on the thread that starts the bus;
// balloons asked for before that wait up to STARTUP_WAIT for it, then are
// dropped. Compiled as Objective-C++ with ARC.

#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/log/log.h"
#include "desktop/app_name.h"
#include "desktop/log_tag.h"
#include "desktop/tray_icon.h"

// Posts the agent's notifications and, as the centre's delegate, lets them
// show while the agent counts as the application in front.
@interface TandrilNotificationPoster : NSObject <UNUserNotificationCenterDelegate>
- (void)postTitle:(NSString*)title subtitle:(NSString*)subtitle text:(NSString*)text;
@end

namespace {
NSString* const kCategory = @"TANDRIL_NOTICE";
NSString* const kActionOpen = @"TANDRIL_OPEN";

NSString* ns_text(const std::string& text) {
    NSString* made = [[NSString alloc] initWithBytes:text.data()
                                              length:text.size()
                                            encoding:NSUTF8StringEncoding];
    // Bytes that are not UTF-8 are shown as Latin-1 rather than dropped.
    if (!made) {
        made = [[NSString alloc] initWithBytes:text.data()
                                        length:text.size()
                                      encoding:NSISOLatin1StringEncoding];
    }
    return made ? made : @"";
}
}  // namespace

@implementation TandrilNotificationPoster

- (instancetype)init {
    self = [super init];
    if (!self) return nil;
    UNUserNotificationCenter* centre = [UNUserNotificationCenter currentNotificationCenter];
    centre.delegate = self;
    // The one action button of every notice.
    UNNotificationAction* open =
        [UNNotificationAction actionWithIdentifier:kActionOpen
                                             title:@"OK"
                                           options:UNNotificationActionOptionNone];
    UNNotificationCategory* category =
        [UNNotificationCategory categoryWithIdentifier:kCategory
                                               actions:@[ open ]
                                     intentIdentifiers:@[]
                                               options:UNNotificationCategoryOptionNone];
    [centre setNotificationCategories:[NSSet setWithObject:category]];
    [centre
        requestAuthorizationWithOptions:(UNAuthorizationOptionAlert | UNAuthorizationOptionSound)
                      completionHandler:^(BOOL granted, NSError* _Nullable error) {
                        if (!granted) {
                            tandril::log::warn(
                                "Notifications not allowed: {}", tandril::client_const::CTX_SYSTRAY,
                                error ? std::string(error.localizedDescription.UTF8String)
                                      : std::string("the user said no"));
                        }
                      }];
    return self;
}

- (void)postTitle:(NSString*)title subtitle:(NSString*)subtitle text:(NSString*)text {
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    content.title = title;
    content.subtitle = subtitle;
    content.body = text;
    content.categoryIdentifier = kCategory;
    UNNotificationRequest* request =
        [UNNotificationRequest requestWithIdentifier:[[NSUUID UUID] UUIDString]
                                             content:content
                                             trigger:nil];
    [[UNUserNotificationCenter currentNotificationCenter]
        addNotificationRequest:request
         withCompletionHandler:^(NSError* _Nullable error) {
           if (error) {
               tandril::log::error("Error occured while sending mac notification: {}",
                                   tandril::client_const::CTX_SYSTRAY,
                                   std::string(error.localizedDescription.UTF8String));
           }
         }];
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler {
    if (@available(macOS 11.0, *)) {
        completionHandler(UNNotificationPresentationOptionBanner |
                          UNNotificationPresentationOptionList);
    } else {
        completionHandler(UNNotificationPresentationOptionAlert);
    }
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
    completionHandler();
}

@end

namespace tandril::desktop {

namespace {

using client_const::CTX_SYSTRAY;

class MacTrayIcon final : public TrayIcon {
  public:
    static constexpr std::chrono::seconds STARTUP_WAIT{5};

    void start() override {
        @autoreleasepool {
            std::lock_guard lock(mutex_);
            if (stopped_ || started_) return;
            if (NSClassFromString(@"UNUserNotificationCenter") == nil) {
                log::warn("No NSUserNotification class", CTX_SYSTRAY);
            } else {
                @try {
                    poster_ = [[TandrilNotificationPoster alloc] init];
                } @catch (NSException* e) {
                    // A program outside an application bundle has no
                    // notification centre.
                    log::error("Error occured while sending mac notification: {}", CTX_SYSTRAY,
                               std::string(e.reason ? e.reason.UTF8String : "unknown"));
                }
            }
            started_ = true;
        }
        started_event_.notify_all();
    }

    void stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        started_event_.notify_all();
    }

    void show_popup(const std::string& title, const std::string& message) override {
        TandrilNotificationPoster* poster = nil;
        {
            std::unique_lock lock(mutex_);
            if (!started_event_.wait_for(lock, STARTUP_WAIT,
                                         [this] { return started_ || stopped_; }) ||
                !started_) {
                log::warn("Systray not initialized, skipping notification", CTX_SYSTRAY);
                return;
            }
            poster = poster_;
        }
        if (!poster) return;
        @autoreleasepool {
            log::info("notify({}, {}, {})", CTX_SYSTRAY, client_const::APP_NAME, title, message);
            @try {
                [poster postTitle:ns_text(client_const::APP_NAME)
                         subtitle:ns_text(title)
                             text:ns_text(message)];
            } @catch (NSException* e) {
                log::error("Error occured while sending mac notification: {}", CTX_SYSTRAY,
                           std::string(e.reason ? e.reason.UTF8String : "unknown"));
            }
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable started_event_;
    bool started_ = false;
    bool stopped_ = false;
    TandrilNotificationPoster* poster_ = nil;
};

}  // namespace

std::unique_ptr<TrayIcon> make_tray_icon(QuitServices) {
    // No icon on macOS, so nothing asks to quit from here.
    return std::make_unique<MacTrayIcon>();
}

}  // namespace tandril::desktop
