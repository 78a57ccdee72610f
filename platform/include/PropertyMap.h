// CoreServices::PropertyMap: a small thread-safe map from string keys to values.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace CoreServices {

template <class T>
class PropertyMap {
public:
    void Set(const std::string& key, const T& value) {
        std::lock_guard<std::mutex> g(iLock);
        iMap[key] = value;
    }
    // False when the key is absent; out is then untouched.
    bool Get(const std::string& key, T& out) const {
        std::lock_guard<std::mutex> g(iLock);
        auto it = iMap.find(key);
        if (it == iMap.end()) return false;
        out = it->second;
        return true;
    }
    bool Remove(const std::string& key) {
        std::lock_guard<std::mutex> g(iLock);
        return iMap.erase(key) != 0;
    }
    size_t Size() const {
        std::lock_guard<std::mutex> g(iLock);
        return iMap.size();
    }

private:
    mutable std::mutex iLock;
    std::map<std::string, T> iMap;
};

}  // namespace CoreServices
