// Test helpers: a scratch directory that removes itself, files in it, the drive status.
#pragma once
#include "channels/channels.h"
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

// A fresh directory under the system temporary directory, removed with its contents.
struct scratchdir {
    std::string path;
    scratchdir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tamarind-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~scratchdir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string at(const std::string &rel) const { return path + "/" + rel; }
    void file(const std::string &rel, const std::string &content = "") const {
        std::ofstream(at(rel), std::ios::binary) << content;
    }
    void dir(const std::string &rel) const { std::filesystem::create_directories(at(rel)); }
    bool exists(const std::string &rel) const {
        return std::filesystem::exists(std::filesystem::symlink_status(at(rel)));
    }
};

// Runs in the scratch directory for the life of the object, then returns.
struct inside {
    std::string old;
    explicit inside(const std::string &dir) : old(std::filesystem::current_path().string()) {
        std::filesystem::current_path(dir);
    }
    ~inside() {
        std::error_code ec;
        std::filesystem::current_path(old, ec);
    }
};

inline std::string drivestatus() {
    return std::string((const char *)buffer[CHANNEL_STATUS], buffbytes[CHANNEL_STATUS]);
}
