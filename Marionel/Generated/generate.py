#!/usr/bin/env python3
"""Writes the peer message classes of this folder from the table below: one header and one
source file per class. Run it after changing the table; the files it writes are checked in."""

import os

# (class, [fields]); a field is (kind, number, name, type, presence[, extra]) where kind is
#   scalar: type is a C type, presence "required" or "optional" (optional scalars have a has-flag)
#   text, bytes: presence as above
#   message: type is the message class, presence as above
#   repeated: type is the message class or "text"; extra = (singular name, dictionary key or None)
# extra for other kinds: the dictionary key when it differs from the name.
MESSAGES = [
    ("MRNProtoObjectMessage", [("text", 1, "identifier", None, "required")]),
    ("MRNProtoCacheAsset", [
        ("scalar", 1, "state", "uint32_t", "required"),
        ("scalar", 2, "size", "uint64_t", "required"),
        ("text", 3, "key", None, "required"),
        ("scalar", 4, "accessDate", "double", "required"),
    ]),
    ("MRNProtoCacheAssets", [("repeated", 1, "assets", "MRNProtoCacheAsset", None, ("asset", None))]),
    ("MRNProtoCacheSyncData", [
        ("text", 1, "cacheIdentifier", None, "required"),
        ("message", 2, "permanentCache", "MRNProtoCacheAssets", "required"),
        ("message", 3, "transientCache", "MRNProtoCacheAssets", "required"),
    ]),
    ("MRNProtoCacheMessage", [
        ("scalar", 1, "messageType", "int32_t", "required"),
        ("scalar", 2, "cacheType", "int32_t", "required"),
        ("text", 3, "assetKey", None, "optional"),
        ("text", 4, "gadrelCacheIdentifier", None, "optional"),
        ("bytes", 5, "assetData", None, "optional"),
        ("message", 6, "syncData", "MRNProtoCacheSyncData", "optional"),
    ]),
    ("MRNProtoMarionelObject", [
        ("scalar", 1, "type", "int32_t", "required"),
        ("scalar", 2, "subtype", "int32_t", "optional"),
        ("message", 3, "cacheMessage", "MRNProtoCacheMessage", "optional"),
        ("text", 4, "key", None, "optional"),
        ("text", 5, "text", None, "optional"),
        ("scalar", 6, "ndouble", "double", "optional"),
        ("scalar", 7, "nfloat", "float", "optional"),
        ("scalar", 8, "nint64", "int64_t", "optional"),
        ("scalar", 9, "nint32", "int32_t", "optional"),
        ("scalar", 10, "nuint64", "uint64_t", "optional"),
        ("scalar", 11, "nuint32", "uint32_t", "optional"),
        ("scalar", 12, "nbool", "bool", "optional"),
        ("bytes", 13, "object", None, "optional"),
    ]),
    ("MRNProtoMarionelPlist", [("repeated", 1, "objects", "MRNProtoMarionelObject", None, ("object", "object"))]),
    ("MRNProtoAudioFilePlayerAssetUpdateMetaData", [
        ("text", 1, "identifier", None, "required"),
        ("text", 2, "uRL", None, "optional", "URL"),
        ("scalar", 3, "duration", "double", "optional"),
        ("text", 4, "title", None, "optional"),
        ("text", 5, "albumTitle", None, "optional"),
        ("text", 6, "artist", None, "optional"),
    ]),
    ("MRNProtoAudioFilePlayerAsset", [
        ("message", 1, "upsertWithMetaData", "MRNProtoAudioFilePlayerAssetUpdateMetaData", "optional"),
        ("message", 2, "destroy", "MRNProtoObjectMessage", "optional"),
    ]),
    ("MRNProtoAudioFilePlayerUpdateContainedIdentifier", [
        ("text", 1, "identifier", None, "required"),
        ("text", 2, "containedIdentifier", None, "optional"),
    ]),
    ("MRNProtoAudioFilePlayerStatus", [
        ("text", 1, "identifier", None, "optional"),
        ("scalar", 2, "status", "int32_t", "optional"),
        ("text", 3, "errorDomain", None, "optional"),
        ("scalar", 4, "errorCode", "int64_t", "optional"),
        ("bytes", 5, "errorDict", None, "optional"),
    ]),
    ("MRNProtoAudioFilePlayerItem", [
        ("message", 1, "upsertWithAsset", "MRNProtoAudioFilePlayerUpdateContainedIdentifier", "optional"),
        ("message", 2, "destroy", "MRNProtoObjectMessage", "optional"),
        ("message", 3, "setStatus", "MRNProtoAudioFilePlayerStatus", "optional"),
        ("message", 4, "getCurrentTime", "MRNProtoObjectMessage", "optional"),
        ("message", 5, "notifyTimeJumped", "MRNProtoObjectMessage", "optional"),
        ("message", 6, "notifyDidPlayToEndTime", "MRNProtoObjectMessage", "optional"),
        ("message", 7, "notifyFailedToPlayToEndTime", "MRNProtoObjectMessage", "optional"),
    ]),
    ("MRNProtoAudioFileQueuePlayerSetItems", [
        ("text", 1, "identifier", None, "required"),
        ("repeated", 2, "playerItemIdentifiers", "text", None, ("playerItemIdentifier", None)),
    ]),
    ("MRNProtoAudioFileQueuePlayerSetRate", [
        ("text", 1, "identifier", None, "required"),
        ("scalar", 2, "rate", "float", "required"),
    ]),
    ("MRNProtoAudioFileQueuePlayer", [
        ("message", 1, "upsertWithItems", "MRNProtoAudioFileQueuePlayerSetItems", "optional"),
        ("message", 2, "destroy", "MRNProtoObjectMessage", "optional"),
        ("message", 3, "setRate", "MRNProtoAudioFileQueuePlayerSetRate", "optional"),
        ("message", 4, "replaceCurrentItem", "MRNProtoAudioFilePlayerUpdateContainedIdentifier", "optional"),
        ("message", 5, "setStatus", "MRNProtoAudioFilePlayerStatus", "optional"),
        ("message", 6, "advanceToNextItem", "MRNProtoObjectMessage", "optional"),
        ("message", 7, "appendItem", "MRNProtoAudioFilePlayerUpdateContainedIdentifier", "optional"),
        ("message", 8, "removeItem", "MRNProtoAudioFilePlayerUpdateContainedIdentifier", "optional"),
        ("message", 9, "removeAllItems", "MRNProtoObjectMessage", "optional"),
        ("message", 10, "setCurrentItem", "MRNProtoAudioFilePlayerUpdateContainedIdentifier", "optional"),
    ]),
    ("MRNProtoAudioFilePlayerMessage", [
        ("message", 1, "asset", "MRNProtoAudioFilePlayerAsset", "optional"),
        ("message", 2, "playerItem", "MRNProtoAudioFilePlayerItem", "optional"),
        ("message", 3, "queuePlayer", "MRNProtoAudioFileQueuePlayer", "optional"),
    ]),
    ("MRNProtoMarionelMessage", [
        ("message", 1, "plist", "MRNProtoMarionelPlist", "optional"),
        ("message", 2, "audioFilePlayerMessage", "MRNProtoAudioFilePlayerMessage", "optional"),
    ]),
    ("MRNProtoMarionelLKSObject", [
        ("scalar", 1, "type", "int32_t", "required"),
        ("bytes", 2, "objectData", None, "required"),
        ("text", 3, "receiver", None, "optional"),
    ]),
]

KINDS = {"int32_t": "Int32", "uint32_t": "UInt32", "int64_t": "Int64", "uint64_t": "UInt64",
         "bool": "Bool", "float": "Float", "double": "Double"}


def cap(name):
    return name[0].upper() + name[1:]


def header(cls, fields):
    deps = sorted({f[3] for f in fields if f[0] in ("message", "repeated") and f[3] != "text"})
    out = ["#pragma once", "", "// Generated by generate.py from its table: edit the table, not this file.", ""]
    out += ["#include <cstddef>", "#include <cstdint>", "#include <optional>", "#include <string>",
            "#include <tuple>", "#include <vector>", "", '#include "Marionel/Generated/MRNProtoRuntime.h"']
    out += [f'#include "Marionel/Generated/{d}.h"' for d in deps]
    out += ["", "namespace marionel {", "", f"class {cls} : public proto::Message<{cls}> {{", "public:",
            f'    static constexpr const char* kClassName = "{cls}";', ""]
    members = []
    for f in fields:
        kind, num, name, typ, presence = f[:5]
        C = cap(name)
        m = name + "_"
        if kind == "scalar":
            if presence == "required":
                out += [f"    {typ} {name}() const {{ return {m}; }}",
                        f"    void set{C}({typ} v) {{ {m} = v; }}"]
                members.append(f"    {typ} {m}{{}};")
            else:
                out += [f"    {typ} {name}() const {{ return {m}.value; }}",
                        f"    void set{C}({typ} v) {{ {m}.value = v; {m}.has = true; }}",
                        f"    bool has{C}() const {{ return {m}.has; }}",
                        f"    void setHas{C}(bool has) {{ {m}.has = has; }}"]
                members.append(f"    proto::Scalar<{typ}> {m};")
        elif kind in ("text", "bytes"):
            t = "std::string" if kind == "text" else "proto::Bytes"
            out += [f"    const {t}& {name}() const {{ return {m} ? *{m} : empty{cap(kind)}(); }}",
                    f"    void set{C}({t} v) {{ {m} = std::move(v); }}",
                    f"    bool has{C}() const {{ return {m}.has_value(); }}",
                    f"    void clear{C}() {{ {m}.reset(); }}"]
            members.append(f"    std::optional<{t}> {m};")
        elif kind == "message":
            out += [f"    const {typ}& {name}() const {{ static const {typ} none; return {m} ? *{m} : none; }}",
                    f"    {typ}& mutable{C}() {{ if (!{m}) {m}.emplace(); return *{m}; }}",
                    f"    void set{C}({typ} v) {{ {m} = std::move(v); }}",
                    f"    bool has{C}() const {{ return {m}.has_value(); }}",
                    f"    void clear{C}() {{ {m}.reset(); }}"]
            members.append(f"    std::optional<{typ}> {m};")
        elif kind == "repeated":
            singular = f[5][0]
            t = "std::string" if typ == "text" else typ
            out += [f"    const std::vector<{t}>& {name}() const {{ return {m}; }}",
                    f"    void add{cap(singular)}({t} v) {{ {m}.push_back(std::move(v)); }}",
                    f"    size_t {name}Count() const {{ return {m}.size(); }}",
                    f"    const {t}& {singular}AtIndex(size_t i) const {{ return {m}.at(i); }}",
                    f"    void clear{C}() {{ {m}.clear(); }}"]
            members.append(f"    std::vector<{t}> {m};")
        out.append("")
    # The field list, in ascending number order.
    descs = []
    for f in fields:
        kind, num, name, typ, presence = f[:5]
        m = f"&{cls}::{name}_"
        if kind == "repeated":
            key = f[5][1] or name
        else:
            key = f[5] if len(f) > 5 else name
        P = "proto::Presence::Required" if presence == "required" else "proto::Presence::Optional"
        if kind == "scalar":
            tmpl = "RequiredScalarField" if presence == "required" else "OptionalScalarField"
            descs.append(f'proto::{tmpl}<{cls}, {typ}>{{{num}, "{key}", {m}, proto::Kind::{KINDS[typ]}}}')
        elif kind == "text":
            descs.append(f'proto::TextField<{cls}>{{{num}, "{key}", {m}, {P}}}')
        elif kind == "bytes":
            descs.append(f'proto::BytesField<{cls}>{{{num}, "{key}", {m}, {P}}}')
        elif kind == "message":
            descs.append(f'proto::MessageField<{cls}, {typ}>{{{num}, "{key}", {m}, {P}}}')
        elif kind == "repeated":
            if typ == "text":
                descs.append(f'proto::RepeatedTextField<{cls}>{{{num}, "{key}", {m}}}')
            else:
                descs.append(f'proto::RepeatedMessageField<{cls}, {typ}>{{{num}, "{key}", {m}}}')
    out.append("    static auto fields() {")
    out.append("        return std::make_tuple(" + (",\n                               ".join(descs)) + ");")
    out.append("    }")
    out += ["", "private:"]
    if any(f[0] == "text" for f in fields):
        out.append('    static const std::string& emptyText() { static const std::string none; return none; }')
    if any(f[0] == "bytes" for f in fields):
        out.append('    static const proto::Bytes& emptyBytes() { static const proto::Bytes none; return none; }')
    out += members
    out += ["};", "", f"extern template class proto::Message<{cls}>;", "", "}  // namespace marionel", ""]
    return "\n".join(out)


def source(cls):
    return "\n".join([f'#include "Marionel/Generated/{cls}.h"', "", '#include "Marionel/Generated/MRNProtoRuntimeImpl.h"',
                      "", "namespace marionel {", "", f"template class proto::Message<{cls}>;", "",
                      "}  // namespace marionel", ""])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for cls, fields in MESSAGES:
        with open(os.path.join(here, cls + ".h"), "w") as f:
            f.write(header(cls, fields))
        with open(os.path.join(here, cls + ".cpp"), "w") as f:
            f.write(source(cls))
    print(" ".join(f"Generated/{cls}.cpp" for cls, _ in MESSAGES))


if __name__ == "__main__":
    main()
