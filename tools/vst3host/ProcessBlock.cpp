/*
 * Holds the events and parameter changes that travel with one processed block and offers them to
 * the plug-in through VST3 interfaces. Each interface object pairs a function table, shared by its
 * class, with a pointer to itself; the static functions get the raw self pointer and find their
 * object through ownerOf. ProcessBlock fills the lists from the host's side, while the plug-in
 * reads them, or adds to them, through the tables.
 */
#include "ProcessBlock.hpp"

#include <algorithm>

namespace wenola::host {

// ---- EventList

EventList::EventList() : HostObject(false)
{
    static const v3_event_list_cpp table = [] {
        v3_event_list_cpp t{};
        t.list = {&count, &get, &add};
        return withUnknown(t);
    }();
    // Stores this object's own address, so the object must stay where it was built: a copied or
    // moved face would still lead to the old one.
    face_ = {&table, this};
}

// Answers the base interface and the list's own with the same face, and null for other ids.
Face* EventList::faceFor(const v3_tuid iid)
{
    return sameId(iid, v3_funknown_iid) || sameId(iid, v3_event_list_iid) ? &face_ : nullptr;
}

uint32_t V3_API EventList::count(void* self) { return uint32_t(ownerOf<EventList>(self).events_.size()); }

v3_result V3_API EventList::get(void* self, int32_t index, v3_event* event)
{
    const auto& events = ownerOf<EventList>(self).events_;
    if (event == nullptr || index < 0 || std::size_t(index) >= events.size())
        return V3_INVALID_ARG;
    *event = events[std::size_t(index)];
    return V3_OK;
}

v3_result V3_API EventList::add(void* self, v3_event* event)
{
    if (event == nullptr)
        return V3_INVALID_ARG;
    // Events are copied and keep the order of arrival; they are not sorted by sample offset, so
    // add them in time order.
    ownerOf<EventList>(self).events_.push_back(*event);
    return V3_OK;
}

// ---- ParamValueQueue

ParamValueQueue::ParamValueQueue(v3_param_id id) : HostObject(false), id_(id)
{
    static const v3_param_value_queue_cpp table = [] {
        v3_param_value_queue_cpp t{};
        t.queue = {&getId, &pointCount, &getPoint, &addPointCall};
        return withUnknown(t);
    }();
    face_ = {&table, this};
}

Face* ParamValueQueue::faceFor(const v3_tuid iid)
{
    return sameId(iid, v3_funknown_iid) || sameId(iid, v3_param_value_queue_iid) ? &face_ : nullptr;
}

// Keeps the points sorted by offset. upper_bound finds the place after equal offsets: with points
// at 0, 32 and 64, a new one at 32 goes to index 2, behind the older 32, so the later value comes
// last.
void ParamValueQueue::addPoint(int32_t sampleOffset, double normalised)
{
    const auto at = std::upper_bound(points_.begin(), points_.end(), sampleOffset,
                                     [](int32_t offset, const Point& p) { return offset < p.sampleOffset; });
    points_.insert(at, Point{sampleOffset, normalised});
}

v3_param_id V3_API ParamValueQueue::getId(void* self) { return ownerOf<ParamValueQueue>(self).id_; }

int32_t V3_API ParamValueQueue::pointCount(void* self) { return int32_t(ownerOf<ParamValueQueue>(self).points_.size()); }

v3_result V3_API ParamValueQueue::getPoint(void* self, int32_t index, int32_t* sampleOffset, double* value)
{
    const auto& points = ownerOf<ParamValueQueue>(self).points_;
    if (sampleOffset == nullptr || value == nullptr || index < 0 || std::size_t(index) >= points.size())
        return V3_INVALID_ARG;
    *sampleOffset = points[std::size_t(index)].sampleOffset;
    *value = points[std::size_t(index)].normalised;
    return V3_OK;
}

v3_result V3_API ParamValueQueue::addPointCall(void* self, int32_t sampleOffset, double value, int32_t* index)
{
    ParamValueQueue& queue = ownerOf<ParamValueQueue>(self);
    // Points added by the plug-in take the same sorted path as the host's own.
    queue.addPoint(sampleOffset, value);
    if (index != nullptr)
        *index = int32_t(queue.points_.size()) - 1;
    return V3_OK;
}

// ---- ParameterChanges

ParameterChanges::ParameterChanges() : HostObject(false)
{
    static const v3_param_changes_cpp table = [] {
        v3_param_changes_cpp t{};
        t.changes = {&paramCount, &getData, &addData};
        return withUnknown(t);
    }();
    face_ = {&table, this};
}

Face* ParameterChanges::faceFor(const v3_tuid iid)
{
    return sameId(iid, v3_funknown_iid) || sameId(iid, v3_param_changes_iid) ? &face_ : nullptr;
}

// Finds the queue of a parameter or creates it at the end, so an id has at most one queue. Queues
// are held by pointer, which keeps their addresses fixed while the vector grows.
ParamValueQueue& ParameterChanges::queue(v3_param_id id)
{
    for (auto& q : queues_)
        if (q->id() == id)
            return *q;
    queues_.push_back(std::make_unique<ParamValueQueue>(id));
    return *queues_.back();
}

int32_t V3_API ParameterChanges::paramCount(void* self) { return int32_t(ownerOf<ParameterChanges>(self).queues_.size()); }

v3_param_value_queue** V3_API ParameterChanges::getData(void* self, int32_t index)
{
    auto& queues = ownerOf<ParameterChanges>(self).queues_;
    if (index < 0 || std::size_t(index) >= queues.size())
        return nullptr;
    return queues[std::size_t(index)]->pointer();
}

v3_param_value_queue** V3_API ParameterChanges::addData(void* self, v3_param_id* id, int32_t* index)
{
    if (id == nullptr)
        return nullptr;
    ParameterChanges& changes = ownerOf<ParameterChanges>(self);
    ParamValueQueue& queue = changes.queue(*id);
    // queue() returns no position, so it is found by address. With queues for ids 7 and 9, asking
    // for 9 gives index 1, and asking for 4 appends a queue at index 2.
    if (index != nullptr)
        for (std::size_t i = 0; i < changes.queues_.size(); ++i)
            if (changes.queues_[i].get() == &queue)
                *index = int32_t(i);
    return queue.pointer();
}

// ---- ProcessBlock

void ProcessBlock::noteOn(int32_t frame, int16_t channel, int16_t key, int velocity)
{
    v3_event event{};
    event.sample_offset = frame;
    event.type = V3_EVENT_NOTE_ON;
    // MIDI velocity 0 to 127 becomes 0 to 1, so 127 gives 1.0 and 64 about 0.504; nothing is
    // clamped. The last field, -1, means the note has no id.
    event.note_on = {channel, key, 0.0f, float(velocity) / 127.0f, 0, -1};
    events.events().push_back(event);
}

void ProcessBlock::noteOff(int32_t frame, int16_t channel, int16_t key, int velocity)
{
    v3_event event{};
    event.sample_offset = frame;
    event.type = V3_EVENT_NOTE_OFF;
    // The field order differs from note_on: velocity comes third, then the note id, and tuning is
    // last.
    event.note_off = {channel, key, float(velocity) / 127.0f, -1, 0.0f};
    events.events().push_back(event);
}

// Call this before reusing a block: process() empties none of the three lists, so old events and
// points would be sent again.
void ProcessBlock::clear()
{
    events.events().clear();
    parameters.clear();
    outputParameters.clear();
}

} // namespace wenola::host
