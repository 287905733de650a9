#pragma once
// One edit at a time per (CFS URL, path): a double click on "edit" sends two
// requests at once, and without this both would pass the busy test and make
// two edit folders for one file.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tandril::api {

class EditGate {
  public:
    // Held while it lives; the key's entry goes once nobody holds or waits.
    class Pass {
      public:
        Pass(EditGate& gate, std::pair<std::string, std::string> key);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

      private:
        EditGate& gate_;
        std::pair<std::string, std::string> key_;
        std::shared_ptr<std::mutex> mutex_;
    };

  private:
    struct Slot {
        std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
        int users = 0;
    };
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Slot> slots_;
};

}  // namespace tandril::api
