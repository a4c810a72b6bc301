// Test access to what the instance core keeps behind its lock: library entries by pointer and
// the drawer table, so tests can set up and inspect states the editor API only shows as copies.
#pragma once

#include "plugin/InstrumentCore.hpp"

#include <mutex>
#include <string>

namespace wenola {

struct InstrumentCoreInternals {
    static BankEntry* addBank(InstrumentCore& core, const std::string& path)
    {
        return core.library.addBank(path, false, nullptr);
    }
    static bool assign(InstrumentCore& core, int drawer, BankEntry* entry, int presetIndex,
                       std::string* failure = nullptr)
    {
        return core.assignEntry(drawer, entry, presetIndex, failure);
    }
    static DrawerSlot drawer(const InstrumentCore& core, int drawer)
    {
        std::lock_guard<std::mutex> lock(core.pluginMutex);
        return core.drawers[drawer];
    }
    static size_t banksRead(const InstrumentCore& core)
    {
        std::lock_guard<std::mutex> lock(core.pluginMutex);
        return core.library.allBanks.size();
    }
    // Holds the instance's lock, as a thread of the editor or host would.
    static std::unique_lock<std::mutex> lock(InstrumentCore& core)
    {
        return std::unique_lock<std::mutex>(core.pluginMutex);
    }
    // The position of a listed entry, for the editor API's calls.
    static int positionOf(const InstrumentCore& core, const BankEntry* entry)
    {
        std::lock_guard<std::mutex> lock(core.pluginMutex);
        for (size_t p = 0; p < core.library.bankList.size(); ++p)
            if (core.library.bankList[p].get() == entry)
                return int(p);
        return -1;
    }
};

inline BankEntry* addBankEntry(InstrumentCore& core, const std::string& path)
{
    return InstrumentCoreInternals::addBank(core, path);
}
inline bool fillDrawer(InstrumentCore& core, int drawer, BankEntry* entry, int presetIndex,
                       std::string* failure = nullptr)
{
    return InstrumentCoreInternals::assign(core, drawer, entry, presetIndex, failure);
}
inline DrawerSlot drawerSlot(const InstrumentCore& core, int drawer)
{
    return InstrumentCoreInternals::drawer(core, drawer);
}

} // namespace wenola
