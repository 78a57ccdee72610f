// CoreServices::PropertyMap: a small thread-safe map from string keys to values, such as the
// device's process-wide property map.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KIVExport.h"

KIV_API_BEGIN

namespace CoreServices {

template <class T>
class PropertyMap {
public:
    PropertyMap() = default;
    PropertyMap(const PropertyMap&) = delete;
    PropertyMap& operator=(const PropertyMap&) = delete;

    // Adds the key or replaces its value.
    void Set(const std::string& key, const T& value) {
        std::lock_guard<std::mutex> g(iLock);
        iMap[key] = value;
    }
    // Adds the key only when it is absent; true when it was added.
    bool Insert(const std::string& key, const T& value) {
        std::lock_guard<std::mutex> g(iLock);
        return iMap.emplace(key, value).second;
    }
    // False when the key is absent; out is then untouched.
    bool Get(const std::string& key, T& out) const {
        std::lock_guard<std::mutex> g(iLock);
        auto it = iMap.find(key);
        if (it == iMap.end()) return false;
        out = it->second;
        return true;
    }
    bool Has(const std::string& key) const {
        std::lock_guard<std::mutex> g(iLock);
        return iMap.count(key) != 0;
    }
    bool Remove(const std::string& key) {
        std::lock_guard<std::mutex> g(iLock);
        return iMap.erase(key) != 0;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(iLock);
        iMap.clear();
    }
    size_t Size() const {
        std::lock_guard<std::mutex> g(iLock);
        return iMap.size();
    }
    // The keys in order, as they stand at the call.
    std::vector<std::string> Keys() const {
        std::lock_guard<std::mutex> g(iLock);
        std::vector<std::string> keys;
        keys.reserve(iMap.size());
        for (const auto& kv : iMap) keys.push_back(kv.first);
        return keys;
    }
    // Calls fn(key, value) for each entry in key order under the map's lock; fn must not use
    // the map.
    template <class Fn>
    void ForEach(Fn&& fn) const {
        std::lock_guard<std::mutex> g(iLock);
        for (const auto& kv : iMap) fn(kv.first, kv.second);
    }

private:
    mutable std::mutex iLock;
    std::map<std::string, T> iMap;
};

}  // namespace CoreServices

KIV_API_END
