// The host's side of parameter edits made by the plug-in's controller or editor: it records
// every begin/perform/end edit and restart request so a caller can see what the plug-in told
// its host.
#pragma once

#include "HostObject.hpp"

#include <vector>

namespace wenola::host {

class ComponentHandler final : public HostObject {
public:
    struct Edit {
        enum Kind { Begin, Perform, End } kind;
        v3_param_id id;
        double normalised;
    };

    ComponentHandler();
    v3_component_handler** pointer() { return as<v3_component_handler>(face_); }
    const std::vector<Edit>& edits() const { return edits_; }
    const std::vector<int32_t>& restarts() const { return restarts_; }

private:
    Face* faceFor(const v3_tuid iid) override;
    static v3_result V3_API beginEdit(void* self, v3_param_id id);
    static v3_result V3_API performEdit(void* self, v3_param_id id, double normalised);
    static v3_result V3_API endEdit(void* self, v3_param_id id);
    static v3_result V3_API restartComponent(void* self, int32_t flags);

    Face face_;
    std::vector<Edit> edits_;
    std::vector<int32_t> restarts_;
};

} // namespace wenola::host
