#include "banks/SharedSamples.hpp"

#include <algorithm>
#include <utility>

namespace wenola {

namespace {

template <class Pool>
using PoolList = std::vector<std::pair<SampleSource, std::weak_ptr<Pool>>>;

// The pools of the process. Constructed on first use; it holds no pool alive.
struct Registry {
    std::mutex mutex; // guards both lists; never held together with a pool's own lock
    PoolList<SamplePool> plain;
    PoolList<DecodedPool> decoded;
};

Registry& registry()
{
    static Registry shared;
    return shared;
}

// The live pool of the source in the list, or the one make gives, entered in its place. Pools
// that no bank holds any more leave the list here. The caller holds the registry's lock.
template <class Pool, class Make>
std::shared_ptr<Pool> findOrMake(PoolList<Pool>& list, const SampleSource& source, Make make)
{
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& entry) { return entry.second.expired(); }),
               list.end());
    for (const auto& entry : list)
        if (entry.first == source)
            if (std::shared_ptr<Pool> pool = entry.second.lock())
                return pool;
    std::shared_ptr<Pool> pool = make();
    list.emplace_back(source, pool);
    return pool;
}

} // namespace

std::shared_ptr<SamplePool> sharedSamplePool(const SampleSource& source)
{
    Registry& shared = registry();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return findOrMake(shared.plain, source, [] { return std::make_shared<SamplePool>(); });
}

std::shared_ptr<DecodedPool> sharedDecodedPool(const SampleSource& source, size_t sampleCount)
{
    Registry& shared = registry();
    std::lock_guard<std::mutex> lock(shared.mutex);
    std::shared_ptr<DecodedPool> pool =
        findOrMake(shared.decoded, source, [&] { return std::make_shared<DecodedPool>(sampleCount); });
    // The source includes the file's identity, so its sample headers are the same; a pool of
    // another count is never shared all the same.
    return pool->samples.size() == sampleCount ? pool : std::make_shared<DecodedPool>(sampleCount);
}

SharedSampleUse sharedSampleUse()
{
    Registry& shared = registry();
    SharedSampleUse use;
    std::vector<std::shared_ptr<SamplePool>> plain;
    std::vector<std::shared_ptr<DecodedPool>> decoded;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        for (const auto& entry : shared.plain)
            if (auto pool = entry.second.lock())
                plain.push_back(std::move(pool));
        for (const auto& entry : shared.decoded)
            if (auto pool = entry.second.lock())
                decoded.push_back(std::move(pool));
    }
    for (const auto& pool : plain) {
        std::lock_guard<std::mutex> lock(pool->filling);
        if (pool->filled) {
            ++use.pools;
            use.bytes += pool->count * (pool->lowBytes != nullptr ? 3 : 2);
        }
    }
    for (const auto& pool : decoded) {
        std::lock_guard<std::mutex> lock(pool->decoding);
        ++use.pools;
        for (size_t s = 0; s < pool->samples.size(); ++s)
            if (!pool->samples[s].expired())
                use.bytes += pool->counts[s] * 2;
    }
    return use;
}

} // namespace wenola
