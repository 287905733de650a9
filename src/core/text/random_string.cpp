#include "core/text/random_string.h"

#include <mutex>
#include <random>
#include <stdexcept>

namespace tandril {

namespace {

// One generator for the process, seeded once from the system, shared under a
// mutex: cheaper than seeding per call and free of data races.
struct SharedGenerator {
    std::mutex mutex;
    std::mt19937_64 engine{std::random_device{}()};
};

SharedGenerator& shared_generator() {
    static SharedGenerator generator;
    return generator;
}

}  // namespace

std::string get_random_string(std::size_t size, std::string_view alphabet) {
    if (alphabet.empty()) throw std::invalid_argument("get_random_string: empty alphabet");
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out(size, '\0');
    auto& generator = shared_generator();
    std::lock_guard lock(generator.mutex);
    for (auto& c : out) c = alphabet[pick(generator.engine)];
    return out;
}

}  // namespace tandril
