#pragma once
// Every long-lived object of one agent process, built in start-up order and
// torn down in reverse.

#include <memory>
#include <vector>

#include "api/endpoints.h"
#include "app/command_line.h"
#include "app/db_objects_store.h"
#include "app/reporting_tasks.h"
#include "core/config/config.h"
#include "desktop/notify.h"
#include "desktop/transfer_progress.h"
#include "desktop/tray_icon.h"
#include "editing/edit_services.h"
#include "editing/file_store.h"
#include "editing/monitor.h"
#include "engine/background_task.h"
#include "engine/engine.h"
#include "engine/https_listener.h"
#include "engine/request_tools.h"
#include "engine/server_supervisor.h"
#include "trust/cert_renewal.h"
#include "trust/domain_signature.h"

namespace tandril::storage {
class Keystore;
}

namespace tandril::app {

class Agent {
  public:
    // `config` is the configuration start-up read once for the whole process;
    // `edit_services` outlives the agent.
    Agent(const CommandLine& options, const LocalConfig& config,
          editing::EditServices& edit_services, storage::Keystore& keystore);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Starts the engine and blocks until it has exited; joins every thread.
    void run();

  private:
    void build_objects();
    void register_plugins();
    void install_tools();

    CommandLine options_;
    LocalConfig config_;
    Engine engine_;
    std::unique_ptr<ReportingTasks> reporting_;
    std::unique_ptr<desktop::TrayIcon> tray_;
    std::unique_ptr<desktop::Notify> notify_;
    std::unique_ptr<desktop::TransferNotifier> transfers_;
    editing::EditServices& edit_services_;
    std::unique_ptr<editing::TandrilFileStore> store_;
    std::unique_ptr<editing::Monitor> monitor_;
    std::unique_ptr<trust::DomainSignature> signature_;
    std::unique_ptr<storage::DbObjectsStore> objects_;
    std::unique_ptr<trust::Certificate> cert_;
    std::vector<std::unique_ptr<BackgroundTask>> tasks_;
    RequestTools tools_;
    storage::Keystore& keystore_;
    std::unique_ptr<api::Endpoints> endpoints_;
    std::unique_ptr<HttpsListener> listener_;
    std::unique_ptr<ServerSupervisor> supervisor_;
};

}  // namespace tandril::app
