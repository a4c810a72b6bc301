// The standalone app keeps its instance between runs: the framework's standalone calls these on
// its main thread (DISTRHO_STANDALONE_KEEPS_STATE in DistrhoPluginInfo.h). The state lives in the
// data folder's "stan.txt"; a broken file is reported and the app starts from the defaults.
#include "plugin/WenolaSF2.hpp"

#include "common/Files.hpp"
#include "plugin/StandaloneState.hpp"

#include <chrono>
#include <memory>

START_NAMESPACE_DISTRHO

namespace {

std::unique_ptr<wenola::StandaloneState> keeper;
bool lastWriteFailed = false;

void reportWrite(bool written)
{
    if (!written && !lastWriteFailed)
        d_stderr("%s: nie można zapisać stanu do %s", WENOLA_PRODUCT_NAME, keeper->path().c_str());
    lastWriteFailed = !written;
}

} // namespace

bool d_standaloneRestoreState(void* instance)
{
    auto* plugin = static_cast<WenolaSF2*>(static_cast<Plugin*>(instance));
    keeper = std::make_unique<wenola::StandaloneState>(plugin->instrument(),
                                                       wenola::dataFolder() + wenola::kStandaloneStateFile);
    std::string failure;
    if (keeper->restore(&failure) != wenola::StandaloneState::Restored::Broken)
        return true;
    d_stderr("%s: plik stanu %s jest uszkodzony (%s); start od ustawień domyślnych, kopia pliku w %s%s",
             WENOLA_PRODUCT_NAME, keeper->path().c_str(), failure.c_str(), keeper->path().c_str(),
             wenola::kBrokenStateSuffix);
    return false;
}

void d_standaloneIdle(void*)
{
    if (keeper != nullptr)
        reportWrite(keeper->idle(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()));
}

void d_standaloneSaveState(void*)
{
    if (keeper == nullptr)
        return;
    reportWrite(keeper->saveIfChanged());
    keeper.reset();
}

END_NAMESPACE_DISTRHO
