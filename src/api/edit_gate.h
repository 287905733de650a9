#pragma once
// One edit at a time per (CFS URL, path), and one answer for requests that
// overlap: a double click on "edit" sends two requests at once, and without
// this both would pass the busy test and download the file into two edit
// folders. A request that had to wait for another one of the same file
// gets that one's successful answer instead of starting a second edit; a
// later, separate edit of the same file is not affected.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/text/json_text.h"

namespace tandril::api {

class EditGate {
  public:
    using Key = std::pair<std::string, std::string>;

    // Held while it lives; the key's entry goes once nobody holds or waits.
    class Pass {
      public:
        Pass(EditGate& gate, Key key);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        // The successful answer of a request this one waited for, if any.
        std::optional<Json> overlapping_answer() const;
        // Offers this request's successful answer to the ones waiting.
        void share(const Json& answer);

      private:
        EditGate& gate_;
        Key key_;
        std::shared_ptr<std::mutex> mutex_;
        bool waited_ = false;
    };

  private:
    struct Slot {
        std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
        int users = 0;
        std::optional<Json> answer;
    };
    std::mutex mutex_;
    std::map<Key, Slot> slots_;
};

}  // namespace tandril::api
