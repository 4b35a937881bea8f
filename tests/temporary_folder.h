// A fresh folder under /tmp for one test, made on demand and removed whole with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace aggiorna::testing_support {

class TemporaryFolder {
public:
    // `tag` names the folder in /tmp, so that one left behind by a crash says which test made it.
    explicit TemporaryFolder(const std::string& tag = "aggiorna") {
        std::string name = "/tmp/" + tag + "-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) throw std::system_error(errno, std::generic_category(), name);
        path_ = std::filesystem::canonical(name);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace aggiorna::testing_support
