/*
 * Gives the plug-in a VST3 component handler that only records: edits and restart flags are
 * appended to two lists in the order they arrive, and each call answers V3_OK.
 */
#include "ComponentHandler.hpp"

namespace wenola::host {

ComponentHandler::ComponentHandler() : HostObject(false)
{
    struct Table {
        v3_funknown unknown;
        v3_component_handler handler;
    };
    // The plug-in calls by position, so the three base functions must come first and the order
    // must stay. One table serves all handlers; face_ carries the object itself.
    static const Table table = {{&queryOf, &refOf, &unrefOf}, {&beginEdit, &performEdit, &endEdit, &restartComponent}};
    face_ = {&table, this};
}

Face* ComponentHandler::faceFor(const v3_tuid iid)
{
    return sameId(iid, v3_funknown_iid) || sameId(iid, v3_component_handler_iid) ? &face_ : nullptr;
}

v3_result V3_API ComponentHandler::beginEdit(void* self, v3_param_id id)
{
    ownerOf<ComponentHandler>(self).edits_.push_back({Edit::Begin, id, 0.0});
    return V3_OK;
}

v3_result V3_API ComponentHandler::performEdit(void* self, v3_param_id id, double normalised)
{
    ownerOf<ComponentHandler>(self).edits_.push_back({Edit::Perform, id, normalised});
    return V3_OK;
}

v3_result V3_API ComponentHandler::endEdit(void* self, v3_param_id id)
{
    ownerOf<ComponentHandler>(self).edits_.push_back({Edit::End, id, 0.0});
    return V3_OK;
}

v3_result V3_API ComponentHandler::restartComponent(void* self, int32_t flags)
{
    ownerOf<ComponentHandler>(self).restarts_.push_back(flags);
    return V3_OK;
}

} // namespace wenola::host
