/*
 * Opens the binary inside a VST3 bundle, runs its entry function and copies what the factory says
 * about itself and its classes into plain structs. load() creates the Module first and fills it
 * step by step, so each early return destroys a half-built object and leaves the clean-up to the
 * destructor. The entered_ flag tells the destructor whether the exit function is owed. Objects
 * made through the factory run code from the binary, so they must be released before the Module is
 * destroyed.
 */
#include "Module.hpp"

#include "Text.hpp"

namespace wenola::host {

namespace {
constexpr const char* audioModuleCategory = "Audio Module Class";

// The module's entry and exit points: Windows calls them without the library handle.
#ifdef _WIN32
constexpr const char* entryName = "InitDll";
constexpr const char* exitName = "ExitDll";
using EntryFunction = bool (*)();
bool callEntry(EntryFunction entry, SharedLibrary&) { return entry(); }
#else
constexpr const char* entryName = "ModuleEntry";
constexpr const char* exitName = "ModuleExit";
using EntryFunction = bool (*)(void*);
bool callEntry(EntryFunction entry, SharedLibrary& library) { return entry(library.nativeHandle()); }
#endif

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Bundle name without folders, trailing separators or the ending: "/plugins/X.vst3/" is cut to
// "/plugins/X.vst3", then "X.vst3", then "X". The ending goes only when it closes the name, so
// "X.vst3.old" stays whole.
std::string stem(const std::string& bundlePath)
{
    std::string path = bundlePath;
    while (!path.empty() && isSeparator(path.back()))
        path.pop_back();
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind(".vst3");
    if (dot != std::string::npos && dot + 5 == name.size())
        name.erase(dot);
    return name;
}
} // namespace

std::string Module::binaryPath(const std::string& bundlePath)
{
    std::string path = bundlePath;
    // Stops at one character so that a bare "/" stays a root path instead of becoming empty.
    while (path.size() > 1 && isSeparator(path.back()))
        path.pop_back();
    return path + "/Contents/" + SharedLibrary::bundleArchitecture + "/" + stem(bundlePath) +
           SharedLibrary::bundleBinaryEnding;
}

std::unique_ptr<Module> Module::load(const std::string& bundlePath, std::string& error)
{
    std::unique_ptr<Module> module(new Module);
    const std::string binary = binaryPath(bundlePath);
    std::string reason;
    if (!module->library_.open(binary, reason)) {
        error = "cannot open " + binary + ": " + reason;
        return nullptr;
    }

    using FactoryFunction = v3_plugin_factory** (*)();
    const auto entry = reinterpret_cast<EntryFunction>(module->library_.symbol(entryName));
    const auto getFactory = reinterpret_cast<FactoryFunction>(module->library_.symbol("GetPluginFactory"));
    // The exit function is looked up before the entry runs, so a module that could not be shut
    // down properly is turned away while nothing needs undoing.
    if (entry == nullptr || module->library_.symbol(exitName) == nullptr) {
        error = binary + " does not export " + entryName + " and " + exitName;
        return nullptr;
    }
    if (getFactory == nullptr) {
        error = binary + " does not export GetPluginFactory";
        return nullptr;
    }
    if (!callEntry(entry, module->library_)) {
        error = std::string(entryName) + " of " + binary + " failed";
        return nullptr;
    }
    // Set only after the entry succeeded: a module whose entry failed is closed without a call to
    // its exit function.
    module->entered_ = true;

    module->factory_ = Vst3Ref<v3_plugin_factory>(getFactory());
    if (!module->factory_) {
        error = "GetPluginFactory of " + binary + " returned nothing";
        return nullptr;
    }
    v3_plugin_factory** factory = module->factory_.get();

    v3_factory_info info{};
    // A refusal is not an error; the strings stay empty and the flags 0.
    if (v3_cpp_obj(factory)->get_factory_info(factory, &info) == V3_OK) {
        module->factoryInfo_.vendor = fieldText(info.vendor);
        module->factoryInfo_.url = fieldText(info.url);
        module->factoryInfo_.email = fieldText(info.email);
        module->factoryInfo_.flags = info.flags;
    }

    if (const auto factory3 = module->factory_.query<v3_plugin_factory_3>(v3_plugin_factory_3_iid))
        v3_cpp_obj(factory3.get())->set_host_context(factory3.get(), module->application_->context());

    const Vst3Ref<v3_plugin_factory_2> factory2 = module->factory_.query<v3_plugin_factory_2>(v3_plugin_factory_2_iid);
    const int32_t count = v3_cpp_obj(factory)->num_classes(factory);
    for (int32_t i = 0; i < count; ++i) {
        v3_class_info basic{};
        // A refused class is left out, so a position in classes_ can differ from the factory's
        // index: if index 1 of 3 fails, index 2 lands at position 1. Identify classes by classId.
        if (v3_cpp_obj(factory)->get_class_info(factory, i, &basic) != V3_OK)
            continue;
        ClassInfo entry1;
        std::memcpy(entry1.classId, basic.class_id, sizeof(v3_tuid));
        entry1.cardinality = basic.cardinality;
        entry1.category = fieldText(basic.category);
        entry1.name = fieldText(basic.name);
        v3_class_info_2 extended{};
        if (factory2 && v3_cpp_obj(factory2.get())->get_class_info_2(factory2.get(), i, &extended) == V3_OK) {
            entry1.hasInfo2 = true;
            entry1.classFlags = extended.class_flags;
            entry1.subCategories = fieldText(extended.sub_categories);
            entry1.vendor = fieldText(extended.vendor);
            entry1.version = fieldText(extended.version);
            entry1.sdkVersion = fieldText(extended.sdk_version);
        }
        module->classes_.push_back(entry1);
    }
    return module;
}

Module::~Module()
{
    // The factory's code lives in the library, so its reference goes first, then the exit function
    // runs, and the binary is closed last.
    factory_.reset();
    if (entered_) {
        using ExitFunction = bool (*)();
        if (const auto exitModule = reinterpret_cast<ExitFunction>(library_.symbol(exitName)))
            exitModule();
    }
    library_.close();
}

// The result points into classes_ and is valid as long as the Module.
const ClassInfo* Module::audioModuleClass() const
{
    for (const ClassInfo& info : classes_)
        if (info.category == audioModuleCategory)
            return &info;
    return nullptr;
}

void* Module::symbol(const char* name) const { return library_.symbol(name); }

} // namespace wenola::host
