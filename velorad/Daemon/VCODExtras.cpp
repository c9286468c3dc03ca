/*
 * Answers questions about a command from one static table, so the domain lookup, the reply class
 * and the membership test cannot disagree about which commands count. Each public function first
 * finds the row for the command's class and treats a missing row as "not one of ours". Supporting
 * another command takes one new row.
 */
#include "velorad/Daemon/VCODExtras.h"

using namespace kestros::vco;

namespace {

struct Row {
    const VCOClassInfo& (*info)();
    const char* objectProperty;  // the property holding the object whose group is the domain
    bool lastOfList;
    const char* response;
};

// Matches by the address of the class info, not by name or inheritance, so an object that reports
// a different class info finds no row.
const Row* rowFor(const AceObject& command) {
    static const Row rows[] = {
        {&VCODomainObjectCreate::staticClassInfo, "object", false, VCODomainObjectCreateCompletedClassIdentifier},
        {&VCODomainObjectRetrieve::staticClassInfo, "identifiers", true, VCODomainObjectRetrieveCompletedClassIdentifier},
        {&VCODomainObjectUpdate::staticClassInfo, "identifier", false, VCODomainObjectUpdateCompletedClassIdentifier},
        {&VCODomainObjectCancel::staticClassInfo, "identifier", false, VCODomainObjectCancelCompletedClassIdentifier},
        {&VCODomainObjectDelete::staticClassInfo, "identifier", false, VCODomainObjectDeleteCompletedClassIdentifier},
        {&VCODomainObjectCommit::staticClassInfo, "identifier", false, VCODomainObjectCommitCompletedClassIdentifier},
        {&VCODomainObjectPunchOut::staticClassInfo, "domainItem", false, VCOCommandSucceededClassIdentifier},
    };
    for (const auto& row : rows)
        if (&command.classInfo() == &row.info()) return &row;
    return nullptr;
}

}  // namespace

std::string vcod_domainFromVCODObject(const AceObject& command) {
    const Row* row = rowFor(command);
    if (!row) return {};
    AceObjectPtr object;
    if (row->lastOfList) {
        // With references [a, b] the group of b is returned; an empty list leaves object null and
        // gives an empty string.
        auto list = command.objectsProperty(row->objectProperty);
        if (!list.empty()) object = list.back();
    } else {
        object = command.objectProperty(row->objectProperty);
    }
    return object ? object->groupIdentifier() : std::string();
}

std::optional<std::string> vcod_expectedResponseClassName(const AceObject& command) {
    const Row* row = rowFor(command);
    if (!row) return std::nullopt;
    return std::string(row->response);
}

bool vcod_isDomainObjectCommand(const AceObject& command) { return rowFor(command) != nullptr; }
