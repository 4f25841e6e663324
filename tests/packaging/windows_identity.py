#!/usr/bin/env python3
"""Reads the identity back out of built Windows programs: version, manifest, icon.

  windows_identity.py VERSION PROGRAM.exe...

Each program must carry a version resource whose fixed numbers and texts are
VERSION (the project's version), with the project's names and its own file
name; a manifest that runs it as invoker, names Windows 7 to 11, asks for
long paths and declares it aware of each monitor's DPI (per monitor for
Windows 8.1, PerMonitorV2 for Windows 10 and 11); and an icon that holds every
size Windows asks for between 100 and 200 % and for its largest views, so that
none is stretched from another. Read from the files' own bytes, as Explorer
reads them, with the standard library only.
"""
import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_ICON, RT_ICON_GROUP, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = [16, 20, 24, 32, 48, 256]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
# US English in Unicode: the one string table the programs carry.
STRING_TABLE, TRANSLATION = "040904B0", (0x0409, 1200)
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
ASSEMBLY = "urn:schemas-microsoft-com:asm.v1"
ASSEMBLY_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
WINDOWS_SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
WINDOWS_SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"


def resources(path):
    """Every resource of a PE file as {(type, name): data}; names are ids or strings."""
    with open(path, "rb") as program:
        image = program.read()
    (pe_offset,) = struct.unpack_from("<I", image, 0x3C)
    if image[:2] != b"MZ" or image[pe_offset : pe_offset + 4] != b"PE\0\0":
        raise ValueError(f"{path}: not a PE file")
    section_count, optional_size = struct.unpack_from("<H12xH", image, pe_offset + 6)
    optional = pe_offset + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    directories = optional + {0x10B: 96, 0x20B: 112}[magic]
    resource_rva, _ = struct.unpack_from("<II", image, directories + 2 * 8)
    sections = []
    for index in range(section_count):
        size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", image, optional + optional_size + 40 * index + 8)
        sections.append((rva, max(size, raw_size), raw_offset))

    def file_offset(rva):
        for start, size, raw_offset in sections:
            if start <= rva < start + size:
                return rva - start + raw_offset
        raise ValueError(f"{path}: address {rva:#x} lies in no section")

    if resource_rva == 0:
        return {}
    root = file_offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<12xHH", image, root + directory)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", image, root + directory + 16 + 8 * index)
            if name & 0x80000000:
                (length,) = struct.unpack_from("<H", image, root + (name & 0x7FFFFFFF))
                start = root + (name & 0x7FFFFFFF) + 2
                name = image[start : start + 2 * length].decode("utf-16-le")
            yield name, target

    found = {}
    for kind, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            for _, leaf in entries(languages & 0x7FFFFFFF):
                data_rva, size = struct.unpack_from("<II", image, root + leaf)
                start = file_offset(data_rva)
                found[(kind, name)] = image[start : start + size]
    return found


def version_tree(data, offset=0):
    """One node of a VS_VERSIONINFO tree: (key, value, children); text values as str."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
    end, position = offset + length, offset + 6
    key_end = position
    while data[key_end : key_end + 2] != b"\0\0":
        key_end += 2
    key = data[position:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if is_text else value_length
    value = data[position : position + value_bytes]
    if is_text:
        value = value.decode("utf-16-le").rstrip("\0")
    position = (position + value_bytes + 3) & ~3
    children = []
    while position < end:
        child = version_tree(data, position)
        children.append(child[:3])
        position = (position + child[3] + 3) & ~3
    return key, value, children, length


def version_fields(data):
    """The fixed version numbers, the texts of the string table and the translation."""
    key, fixed, children, _ = version_tree(data)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"the version resource's root is {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != FIXED_FILE_INFO_SIGNATURE:
        raise ValueError(f"fixed file info signature {signature:#x}")

    def numbers(most, least):
        return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)

    blocks = {block_key: block_children for block_key, _, block_children in children}
    tables = {table_key: table for table_key, _, table in blocks.get("StringFileInfo", [])}
    texts = {text_key: text for text_key, text, _ in tables.get(STRING_TABLE, [])}
    translations = {
        variable_key: struct.unpack("<HH", variable) for variable_key, variable, _ in blocks.get("VarFileInfo", [])
    }
    return {
        "file version": numbers(file_ms, file_ls),
        "product version": numbers(product_ms, product_ls),
        "string tables": sorted(tables),
        "translation": translations.get("Translation"),
        **texts,
    }


def manifest_fields(data):
    root = ElementTree.fromstring(data)
    levels = [element.get("level") for element in root.iter(f"{{{ASSEMBLY_V3}}}requestedExecutionLevel")]
    supported = sorted(element.get("Id") for element in root.iter(f"{{{COMPATIBILITY}}}supportedOS"))
    long_paths = [element.text for element in root.iter(f"{{{WINDOWS_SETTINGS_2016}}}longPathAware")]
    dpi = {
        name: [element.text for element in root.iter(f"{{{namespace}}}{name}")]
        for namespace, name in ((WINDOWS_SETTINGS_2005, "dpiAware"), (WINDOWS_SETTINGS_2016, "dpiAwareness"))
    }
    return {
        "root": root.tag,
        "execution level": levels,
        "supported systems": supported,
        "long paths": long_paths,
        "DPI awareness": dpi,
    }


def icon_image_size(image):
    """The side of one icon image as its own data tells it: a PNG's header, or a
    bitmap's, whose height counts the colour rows and the mask rows."""
    if image.startswith(PNG_SIGNATURE):
        return struct.unpack_from(">II", image, 16)
    width, double_height = struct.unpack_from("<ii", image, 4)
    return width, double_height // 2


def icon_failures(group, found):
    """What is wrong with an icon group: a size missing, or an entry whose image
    is missing or is not the size the group says."""
    _, _, count = struct.unpack_from("<HHH", group)
    failures, sizes = [], []
    for index in range(count):
        width, height, _, _, _, _, _, image_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        # A side of 256 is written 0.
        side = (width or 256, height or 256)
        sizes.append(side[0])
        image = found.get((RT_ICON, image_id))
        if image is None:
            failures.append(f"the icon's {side[0]}-pixel image {image_id} is missing")
        elif icon_image_size(image) != side:
            failures.append(f"the icon's image {image_id} is {icon_image_size(image)}, not the {side} its group says")
    if sorted(sizes) != ICON_SIZES:
        failures.append(f"the icon holds the sizes {sorted(sizes)}, not {ICON_SIZES}")
    return failures


def check_program(path, version):
    """The failures of one program, each a line naming it and the field."""
    name = os.path.basename(path)
    numbers = tuple(int(part) for part in version.split(".")) + (0,) * (4 - len(version.split(".")))
    found = resources(path)
    failures = []

    def expect(field, actual, wanted):
        if actual != wanted:
            failures.append(f"{path}: {field} is {actual!r}, not {wanted!r}")

    if (RT_VERSION, 1) not in found:
        return [f"{path}: no version resource"]
    fields = version_fields(found[(RT_VERSION, 1)])
    get = fields.get
    expect("file version", get("file version"), numbers)
    expect("product version", get("product version"), numbers)
    expect("string tables", get("string tables"), [STRING_TABLE])
    expect("translation", get("translation"), TRANSLATION)
    expect("FileVersion", get("FileVersion"), version)
    expect("ProductVersion", get("ProductVersion"), version)
    expect("ProductName", get("ProductName"), "Vosgrave")
    expect("CompanyName", get("CompanyName"), "The Vosgrave developers")
    expect("LegalCopyright", get("LegalCopyright"), "(C) The Vosgrave developers")
    expect("OriginalFilename", get("OriginalFilename"), name)
    expect("InternalName", get("InternalName"), os.path.splitext(name)[0])
    if not get("FileDescription", "").startswith("Vosgrave "):
        failures.append(f"{path}: FileDescription {get('FileDescription')!r} does not say what it is")

    if (RT_MANIFEST, 1) not in found:
        return failures + [f"{path}: no manifest as resource 1"]
    manifest = manifest_fields(found[(RT_MANIFEST, 1)])
    expect("manifest root", manifest["root"], f"{{{ASSEMBLY}}}assembly")
    expect("execution level", manifest["execution level"], ["asInvoker"])
    missing = [system for system_id, system in SUPPORTED_OS.items() if system_id not in manifest["supported systems"]]
    if missing:
        failures.append(f"{path}: the manifest names no {', '.join(missing)}")
    expect("longPathAware", manifest["long paths"], ["true"])
    expect("DPI awareness", manifest["DPI awareness"], {"dpiAware": ["true/pm"], "dpiAwareness": ["PerMonitorV2"]})

    # Explorer shows the first icon group of the directory.
    group = next((data for (kind, _), data in found.items() if kind == RT_ICON_GROUP), None)
    if group is None:
        return failures + [f"{path}: no icon"]
    return failures + [f"{path}: {failure}" for failure in icon_failures(group, found)]


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: windows_identity.py VERSION PROGRAM.exe...")
    version, failed = sys.argv[1], False
    for path in sys.argv[2:]:
        failures = check_program(path, version)
        for failure in failures:
            print(failure, file=sys.stderr)
        if not failures:
            print(f"{path}: version {version}, manifest and icon as they should be")
        failed = failed or bool(failures)
    sys.exit(1 if failed else 0)

if __name__ == "__main__":
    main()
