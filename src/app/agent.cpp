#include "app/agent.h"

#include <cstdlib>

#include "api/host_guard.h"
#include "api/origin_check.h"
#include "api/responses.h"
#include "api/server_header.h"
#include "api/validate_tool.h"
#include "app/post_install.h"
#include "app/schedule_const.h"
#include "app/signal_watcher.h"
#include "app/startup.h"
#include "cloud/http_client/transport_settings.h"
#include "core/config/config.h"
#include "core/config/folders.h"
#include "core/files/file_bytes.h"
#include "core/log/log.h"
#include "desktop/log_tag.h"
#include "desktop/open_file.h"
#include "editing/cleanup.h"
#include "editing/log_tag.h"
#include "engine/log_tag.h"
#include "engine/schedules.h"
#include "tandril/build_config.h"
#include "trust/build_values.h"
#include "trust/cert_schedule.h"
#include "trust/domain_signature.h"
#include "trust/log_tag.h"

namespace tandril::app {

namespace {
// The listener starts at 75; the port file is written once it listens,
// before the tray starts.
constexpr int PORT_FILE_PRIORITY = 78;
constexpr int TRAY_START_PRIORITY = 80;

std::string task_name(const char* context_tag) {
    std::string name = context_tag;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}
// Where the signed statement of a page's host is fetched: its default HTTPS
// port. A development build lets tests and demos name another port, so the
// sandbox need not own port 443.
trust::StatementRoot statement_root() {
    if (!build::kDevelopmentBuild) return {};
    const char* port = std::getenv("TANDRIL_DEV_STATEMENT_PORT");
    if (!port || !*port) return {};
    return [port = std::string(port)](const std::string& host) {
        return "https://" + host + ":" + port;
    };
}

}  // namespace

Agent::Agent(const CommandLine& options, const LocalConfig& config,
             editing::EditServices& edit_services, storage::Keystore& keystore)
    : options_(options), config_(config), edit_services_(edit_services), keystore_(keystore) {
    build_objects();
    register_plugins();
    install_tools();
    post_install(options_.install_done);
}

Agent::~Agent() {
    // Transfers report to the tray through the file server objects, which
    // outlive the agent.
    edit_services_.cfs.transfer_watchers().set(nullptr);
}

// The long-lived objects, in the order they depend on each other.
void Agent::build_objects() {
    reporting_ = std::make_unique<ReportingTasks>(engine_.bus(), config_);
    signature_ = std::make_unique<trust::DomainSignature>(
        edit_services_.db, engine_.bus(), SystemClock::instance(),
        trust::DomainSignatureSettings{trust::domain_settings(config_),
                                       http::transport_settings(config_), build::kSignatureKeyPem,
                                       statement_root()});
    store_ = std::make_unique<editing::TandrilFileStore>(edit_services_);
    // The monitor's network watcher starts here, before the task that walks
    // the files.
    monitor_ = std::make_unique<editing::Monitor>(engine_.bus(), *store_, edit_services_);
    tray_ = desktop::make_tray_icon(desktop::QuitServices{
        [this] { return editing::cleanup(edit_services_); }, [this] { engine_.exit(); },
        // As terminate with force: locks lapse on the server, the files stay
        // under edit for the next start.
        [] { std::_Exit(0); }});
    notify_ = std::make_unique<desktop::Notify>(engine_.bus(), *tray_);
    transfers_ = std::make_unique<desktop::TransferNotifier>(*tray_, SystemClock::instance());
    edit_services_.cfs.transfer_watchers().set(transfers_->as_watcher());

    endpoints_ = std::make_unique<api::Endpoints>(api::EndpointServices{
        edit_services_.db, keystore_, edit_services_.cfs, *store_, edit_services_,
        [] { return get_temp_folder(); }, desktop::make_file_opener(config_.open_command),
        [this] { engine_.exit(); },
        // A forced quit leaves everything as it is: locks lapse on the
        // server, the files stay under edit for the next start.
        [] { std::_Exit(0); }, signature_->as_check()});

    auto tls = ssl_cert_and_key(config_);
    objects_ = std::make_unique<storage::DbObjectsStore>(storage::database());
    cert_ = std::make_unique<trust::Certificate>(
        engine_.bus(), tls ? std::optional(tls->first) : std::nullopt, get_private_key_path(),
        config_.server, http::transport_settings(config_), *objects_);
    ServerConfig server =
        tls ? get_server_config(tls->first, tls->second) : get_server_config({}, {});
    if (options_.port) server.port = *options_.port;
    listener_ = std::make_unique<HttpsListener>(
        server, tools_, std::vector<Mount>{endpoints_->mount()}, api::get_error_page);
}

// Plug-ins on the bus, in start-up order.
void Agent::register_plugins() {
    using namespace client_const;
    Bus& bus = engine_.bus();

    // The bound port as "PORT\n", replaced in one step, so a reader polling
    // for the file never sees part of a number.
    if (options_.port_file) {
        bus.subscribe(
            channel::START,
            [this] {
                if (listener_->running())
                    replace_file(*options_.port_file, std::to_string(listener_->port()) + "\n");
            },
            PORT_FILE_PRIORITY);
    }
    // The tray starts last, once the listener accepts connections.
    bus.subscribe(
        channel::START, [this] { tray_->start(); }, TRAY_START_PRIORITY);
    bus.subscribe(channel::STOP, [this] { tray_->stop(); });

    auto& monitor_task = tasks_.emplace_back(std::make_unique<BackgroundTask>(
        bus, *monitor_, periodic(MONITOR_FREQUENCY, MONITOR_FREQUENCY), std::nullopt,
        task_name(CTX_MONITOR)));
    monitor_task->subscribe();

    auto& notify_task = tasks_.emplace_back(std::make_unique<BackgroundTask>(
        bus, *notify_, periodic(MONITOR_FREQUENCY, MONITOR_FREQUENCY), std::nullopt,
        task_name(CTX_NOTIFY)));
    notify_task->subscribe();

    supervisor_ = std::make_unique<ServerSupervisor>(bus, listener_.get());
    supervisor_->subscribe();

    for (auto& task : reporting_->make_tasks(bus)) tasks_.push_back(std::move(task));
    auto& cert_task = tasks_.emplace_back(std::make_unique<BackgroundTask>(
        bus, *cert_,
        periodic(static_cast<double>(config_.cert_update_interval), CERT_UPDATE_INITIAL_DELAY),
        exponential(static_cast<double>(config_.retry_connection_interval), CERT_UPDATE_RETRY_FREQ,
                    static_cast<double>(config_.cert_update_jitter)),
        task_name(CTX_CERT)));
    cert_task->subscribe();

    listener_->subscribe(bus);
}

void Agent::install_tools() {
    tools_.add(api::host_guard_tool());
    tools_.add(api::server_header_tool());
    tools_.add(api::cors_tool(signature_->as_check()));
    // Each endpoint declares its body's rule beside its handler.
    tools_.add(api::validate_tool(endpoints_->body_rules()));
}

void Agent::run() {
    SignalWatcher signals(engine_);
    try {
        engine_.start();
        engine_.block();
    } catch (...) {
        log::exception("Error in the server engine: the engine raised an exception",
                       client_const::CTX_CLIENT);
        engine_.exit();
        listener_->stop();
        listener_->join();
        throw;
    }
    // The engine's "stop" has stopped the listener; stopping it here as well
    // keeps the join below from waiting on a listener that is still up for
    // any reason.
    listener_->stop();
    listener_->join();
}

}  // namespace tandril::app
