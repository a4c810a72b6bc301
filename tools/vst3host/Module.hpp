// A VST3 bundle loaded the way hosts load it: the binary inside Contents/x86_64-linux/ (or
// Contents/x86_64-win/ on Windows) is opened, ModuleEntry (InitDll) is called, the factory is
// taken from GetPluginFactory, and on unload ModuleExit (ExitDll) is called before the binary is
// closed.
#pragma once

#include "HostApplication.hpp"
#include "HostSystem.hpp"

#include <memory>
#include <string>
#include <vector>

namespace wenola::host {

struct FactoryInfo {
    std::string vendor;
    std::string url;
    std::string email;
    int32_t flags = 0;
};

struct ClassInfo {
    v3_tuid classId{};
    int32_t cardinality = 0;
    std::string category;
    std::string name;
    // From the second factory interface; hasInfo2 false when the factory lacks it.
    bool hasInfo2 = false;
    uint32_t classFlags = 0;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
};

class Module {
public:
    // Loads the bundle; on failure returns null and writes the reason into error.
    static std::unique_ptr<Module> load(const std::string& bundlePath, std::string& error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Path of the binary inside a bundle ("X.vst3" -> "X.vst3/Contents/x86_64-linux/X.so", on
    // Windows "X.vst3/Contents/x86_64-win/X.vst3").
    static std::string binaryPath(const std::string& bundlePath);

    const FactoryInfo& factoryInfo() const { return factoryInfo_; }
    const std::vector<ClassInfo>& classes() const { return classes_; }
    v3_plugin_factory** factory() const { return factory_.get(); }
    // The first class of category "Audio Module Class", or null.
    const ClassInfo* audioModuleClass() const;
    // The host application of everything this module creates; the factory gets it as its
    // host context, so it lives as long as the module.
    HostApplication& hostApplication() const { return *application_; }
    // Looks up an exported symbol of the module (test-only observation points).
    void* symbol(const char* name) const;

private:
    Module() = default;

    SharedLibrary library_;
    bool entered_ = false;
    std::unique_ptr<HostApplication> application_ = std::make_unique<HostApplication>();
    Vst3Ref<v3_plugin_factory> factory_;
    FactoryInfo factoryInfo_;
    std::vector<ClassInfo> classes_;
};

} // namespace wenola::host
