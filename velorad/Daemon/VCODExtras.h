#pragma once

// What the command centre asks of the seven domain-object commands: the domain the command's
// object lives in and the class of the reply a service must give.

#include <optional>
#include <string>

#include "kestros/vco/VCOClasses.h"

// The group identifier of the object the command is about (create: its object; retrieve: the last
// of its references; punch-out: its item; the others: their reference). Empty when the command
// holds no such object or is not a domain-object command.
std::string vcod_domainFromVCODObject(const kestros::vco::AceObject& command);
// The encoded class name of the reply a service answers the command with; none for other classes.
std::optional<std::string> vcod_expectedResponseClassName(const kestros::vco::AceObject& command);
// Whether the command is one of the seven.
bool vcod_isDomainObjectCommand(const kestros::vco::AceObject& command);
