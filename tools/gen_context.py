#!/usr/bin/env python3
"""Writes the generated context of a build variant as C++ source (standard library only).

    gen_context.py --config talvoro.conf.json --capabilities-dir capabilities
                   --permissions-dir permissions [--permissions-dir DIR ...]
                   --icon icons/32x32.png --app-url https://app.talvoro.jp
                   [--overlay overlay.json] [--out generated_context.cpp]
                   [--depfile generated_context.d] [--dump-json]

The configuration names the capabilities that take part in the build; each
capability names permissions of the catalogue (the JSON files directly inside
the --permissions-dir folders) and says for which windows and pages they hold.
The resolved grants, the link opener's scope, the identity values, the plugin
configuration and the 32x32 default window icon become the function
`generated::make_generated_context()`; the configuration file's text is
embedded unchanged as `generated::EMBEDDED_CONFIG`.

An overlay is merged into the configuration that the generated context is made
from, never into the embedded text: that is how a deliberately mismatched
variant is built for the identity check. `null` in an overlay removes a key.

--dump-json prints the resolved context as JSON on standard output.
Any inconsistency stops the tool with a message and a non-zero status.
"""

import argparse
import copy
import hashlib
import ipaddress
import json
import os
import re
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import talvoro_png  # noqa: E402  (sibling module)

TOOL_FILES = (os.path.abspath(__file__), os.path.abspath(talvoro_png.__file__))

ICON_SIZE = 32
# Placeholders a capability's remote patterns may use.
ORIGIN_PLACEHOLDER = "APP_ORIGIN"
# Scopes the generated context holds, by the namespace of the permissions that set them.
SCOPE_NAMESPACES = ("opener",)

# The parts of the configuration the generated context is made from; an overlay
# may set nothing else. A dict lists the members that may be set, LEAF means the
# value is replaced as a whole, ANY means any member may be set or removed.
LEAF = "leaf"
ANY = "any"
CONTEXT_KEYS = {
    "productName": LEAF,
    "version": LEAF,
    "identifier": LEAF,
    "package": {"name": LEAF, "description": LEAF},
    "plugins": ANY,
    "app": {"security": {"capabilities": LEAF}},
}

NAME_RE = re.compile(r"^[a-z0-9]+(-[a-z0-9]+)*$")
NAMESPACE_RE = re.compile(r"^([a-z0-9]+(-[a-z0-9]+)*)(:[a-z0-9]+(-[a-z0-9]+)*)*$")
COMMAND_RE = re.compile(r"^[a-z_][a-z0-9_]*$")
PREFIX_RE = re.compile(r"^(plugin:[a-z0-9]+(-[a-z0-9]+)*\|)?$")
REMOTE_RE = re.compile(r"^(https?://[^/?#]+)(/[^?#]*)?$")


def fail(message):
    sys.exit("gen_context: " + message)


# ---------------------------------------------------------------- JSON input

def _no_duplicates(what):
    def hook(pairs):
        seen = {}
        for key, value in pairs:
            if key in seen:
                fail("%s: key %r appears twice in one object" % (what, key))
            seen[key] = value
        return seen
    return hook


def _no_constant(what):
    def hook(name):
        fail("%s: %s is not JSON" % (what, name))
    return hook


def read_json(path, what):
    """Returns (value, raw bytes) of a JSON file; refuses anything doubtful."""
    try:
        with open(path, "rb") as handle:
            raw = handle.read()
    except OSError as err:
        fail("cannot read %s %s: %s" % (what, path, err.strerror))
    if raw.startswith(b"\xef\xbb\xbf"):
        fail("%s %s starts with a byte order mark; save it as UTF-8 without one" % (what, path))
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as err:
        fail("%s %s is not UTF-8 (byte %d)" % (what, path, err.start))
    try:
        value = json.loads(text, object_pairs_hook=_no_duplicates("%s %s" % (what, path)),
                           parse_constant=_no_constant("%s %s" % (what, path)))
    except json.JSONDecodeError as err:
        fail("%s %s is not valid JSON: %s (line %d, column %d)"
             % (what, path, err.msg, err.lineno, err.colno))
    return value, raw


def json_files(directory, what):
    """The *.json files directly inside `directory`, in name order."""
    if not os.path.isdir(directory):
        fail("%s folder %s does not exist" % (what, directory))
    names = sorted(n for n in os.listdir(directory) if n.endswith(".json"))
    return [os.path.join(directory, n) for n in names if os.path.isfile(os.path.join(directory, n))]


def expect_keys(value, where, required, optional=()):
    if not isinstance(value, dict):
        fail("%s must be a JSON object" % where)
    unknown = sorted(set(value) - set(required) - set(optional))
    if unknown:
        fail("%s has unknown key%s %s" % (where, "s" if len(unknown) > 1 else "",
                                           ", ".join(repr(k) for k in unknown)))
    missing = [k for k in required if k not in value]
    if missing:
        fail("%s lacks %s" % (where, ", ".join(repr(k) for k in missing)))


def string_list(value, where, allow_empty=True):
    if not isinstance(value, list) or not all(isinstance(v, str) and v for v in value):
        fail("%s must be a list of non-empty strings" % where)
    if not allow_empty and not value:
        fail("%s must not be empty" % where)
    if len(set(value)) != len(value):
        fail("%s lists an entry twice" % where)
    return value


# ---------------------------------------------------------------- web app origin

def origin_of(url):
    """The origin of an http(s) URL, written as the platform compares origins.

    Raises ValueError for anything that is not a plain origin (an optional "/"
    is allowed), so that a build never carries a pattern no page can match.
    """
    try:
        parts = urllib.parse.urlsplit(url)
        port = parts.port
    except ValueError as err:
        raise ValueError("is not a valid URL (%s)" % err) from None
    if parts.scheme not in ("http", "https"):
        raise ValueError("must use http or https")
    if parts.username is not None or parts.password is not None:
        raise ValueError("must not carry user information")
    if parts.path not in ("", "/") or parts.query or parts.fragment or url.endswith(("?", "#")):
        raise ValueError("must be an origin (scheme, host and port only)")
    host = parts.hostname or ""
    if not host:
        raise ValueError("has no host")
    if "[" in parts.netloc:
        try:
            host = "[%s]" % ipaddress.IPv6Address(host).compressed
        except ValueError:
            raise ValueError("has an invalid IPv6 address") from None
    else:
        if not re.fullmatch(r"[a-z0-9.-]+", host):
            raise ValueError("has a host that is not plain ASCII (write punycode)")
        if re.fullmatch(r"[0-9]+", host.rstrip(".").split(".")[-1]):
            try:
                host = str(ipaddress.IPv4Address(host))
            except ValueError:
                raise ValueError("has host %r, which is not a dotted IPv4 address" % host) from None
    default_port = {"http": 80, "https": 443}[parts.scheme]
    suffix = "" if port is None or port == default_port else ":%d" % port
    return "%s://%s%s" % (parts.scheme, host, suffix)


def app_origin(url):
    try:
        return origin_of(url)
    except ValueError as err:
        fail("the web app URL %r (--app-url, TALVORO_APP_URL) %s" % (url, err))


# ---------------------------------------------------------------- configuration

def apply_overlay(config, overlay):
    """Deep-merges `overlay` into a copy of `config`; null removes a key."""
    if not isinstance(overlay, dict):
        fail("overlay must be a JSON object")
    merged = copy.deepcopy(config)
    _merge(merged, overlay, CONTEXT_KEYS, "")
    return merged


def _merge(base, overlay, allowed, path):
    for key, value in overlay.items():
        where = path + key
        if allowed is not ANY and key not in allowed:
            fail("overlay sets %s, which the generated context does not read" % where)
        member = ANY if allowed is ANY else allowed[key]
        if value is None:
            if key not in base:
                fail("overlay removes %s, which the configuration does not have" % where)
            if isinstance(member, dict):
                fail("overlay removes %s, which holds more than the generated context reads"
                     % where)
            del base[key]
        elif isinstance(member, dict) or (member is ANY and isinstance(value, dict)):
            if not isinstance(value, dict):
                fail("overlay replaces %s, which holds more than the generated context reads; "
                     "set its members instead" % where)
            if not isinstance(base.get(key), dict):
                base[key] = {}
            _merge(base[key], value, member, where + ".")
        else:
            base[key] = copy.deepcopy(value)


def _text(config, key, where):
    value = config.get(key)
    if not isinstance(value, str) or not value:
        fail("%s must be a non-empty string" % where)
    return value


def check_config(config, config_dir):
    """Checks what the build relies on; returns the values the context is made from."""
    if not isinstance(config, dict):
        fail("the configuration must be a JSON object")
    values = {
        "product_name": _text(config, "productName", "productName"),
        "version": _text(config, "version", "version"),
        "identifier": _text(config, "identifier", "identifier"),
    }
    package = config.get("package")
    if not isinstance(package, dict):
        fail("package must be an object with name and description")
    values["package_name"] = _text(package, "name", "package.name")
    values["package_description"] = _text(package, "description", "package.description")

    if config.get("build") != {}:
        fail("build must be an empty object: the platform serves no local front end, "
             "every page comes from the web app origin")
    app = config.get("app")
    if not isinstance(app, dict):
        fail("app must be an object")
    if app.get("windows") != []:
        fail("app.windows must be an empty list: the shell creates its window in code")
    if app.get("withGlobalApi") is not False:
        fail("app.withGlobalApi must be false: the platform publishes no page global API")
    security = app.get("security")
    if not isinstance(security, dict) or "csp" not in security or security["csp"] is not None:
        fail("app.security.csp must be null: the platform adds no content security policy")
    values["capabilities"] = string_list(security.get("capabilities"),
                                         "app.security.capabilities", allow_empty=False)

    plugins = config.get("plugins", {})
    if not isinstance(plugins, dict):
        fail("plugins must be an object")
    values["plugins"] = plugins

    bundle = config.get("bundle")
    if not isinstance(bundle, dict):
        fail("bundle must be an object")
    for icon in string_list(bundle.get("icon"), "bundle.icon", allow_empty=False):
        if not os.path.isfile(os.path.join(config_dir, icon)):
            fail("bundle.icon names %s, which does not exist (run tools/make_icons.py)" % icon)
    values["bundle_icons"] = [os.path.join(config_dir, icon) for icon in bundle["icon"]]
    entitlements = bundle.get("macOS", {}).get("entitlements") \
        if isinstance(bundle.get("macOS"), dict) else None
    if entitlements is not None and (not isinstance(entitlements, str) or
                                     not os.path.isfile(os.path.join(config_dir, entitlements))):
        fail("bundle.macOS.entitlements names %r, which does not exist" % (entitlements,))
    return values


# ---------------------------------------------------------------- permission catalogue

class Permission:
    def __init__(self, name, origin, allow=(), deny=(), scope=None, members=None):
        self.name = name
        self.origin = origin  # file it comes from, for messages
        self.allow = list(allow)
        self.deny = list(deny)
        self.scope = scope  # (namespace, allow list, deny list) or None
        self.members = members  # full names, for a set


def _full_name(namespace, identifier):
    return "%s:%s" % (namespace, identifier) if namespace else identifier


def _commands(entry, key, prefix, where):
    names = string_list(entry.get(key, []), "%s %s" % (where, key))
    for name in names:
        if not COMMAND_RE.match(name):
            fail("%s %s: %r is not a command name" % (where, key, name))
    return [prefix + name for name in names]


def _load_catalogue_file(path, catalogue):
    data, _ = read_json(path, "permission file")
    expect_keys(data, path, ("namespace", "commandPrefix", "permissions"),
                ("$schema", "description", "sets"))
    namespace, prefix = data["namespace"], data["commandPrefix"]
    if not isinstance(namespace, str) or (namespace and not NAMESPACE_RE.match(namespace)):
        fail("%s: namespace %r is not a valid name" % (path, namespace))
    if not isinstance(prefix, str) or not PREFIX_RE.match(prefix):
        fail("%s: commandPrefix must be empty or \"plugin:NAME|\"" % path)

    def add(identifier, permission_of):
        if not isinstance(identifier, str) or not NAME_RE.match(identifier):
            fail("%s: %r is not a valid permission identifier" % (path, identifier))
        name = _full_name(namespace, identifier)
        if name in catalogue:
            fail("permission %s is declared twice (%s and %s)"
                 % (name, catalogue[name].origin, path))
        catalogue[name] = permission_of(name)

    if not isinstance(data["permissions"], list):
        fail("%s: permissions must be a list" % path)
    for entry in data["permissions"]:
        where = "%s: permission %r" % (path, entry.get("identifier") if isinstance(entry, dict)
                                       else entry)
        expect_keys(entry, where, ("identifier",), ("description", "allow", "deny", "scope"))
        allow = _commands(entry, "allow", prefix, where)
        deny = _commands(entry, "deny", prefix, where)
        scope = None
        if "scope" in entry:
            if namespace not in SCOPE_NAMESPACES:
                fail("%s sets a scope, but the generated context holds scopes only for %s"
                     % (where, ", ".join(SCOPE_NAMESPACES)))
            expect_keys(entry["scope"], where + " scope", (), ("allow", "deny"))
            scope = (namespace, string_list(entry["scope"].get("allow", []), where + " scope"),
                     string_list(entry["scope"].get("deny", []), where + " scope"))
        if not allow and not deny and scope is None:
            fail("%s neither allows nor denies anything" % where)
        add(entry["identifier"],
            lambda name, a=allow, d=deny, s=scope: Permission(name, path, a, d, s))

    sets = data.get("sets", [])
    if not isinstance(sets, list):
        fail("%s: sets must be a list" % path)
    for entry in sets:
        where = "%s: set %r" % (path, entry.get("identifier") if isinstance(entry, dict)
                                else entry)
        expect_keys(entry, where, ("identifier", "permissions"), ("description",))
        members = string_list(entry["permissions"], where + " permissions", allow_empty=False)
        add(entry["identifier"], lambda name, m=members: Permission(name, path, members=m))


def load_catalogue(directories):
    """All permissions and sets of the given folders, by full name; and the files read."""
    catalogue, files = {}, []
    for directory in directories:
        for path in json_files(directory, "permissions"):
            _load_catalogue_file(path, catalogue)
            files.append(path)
    for permission in catalogue.values():
        for member in permission.members or ():
            if member not in catalogue:
                fail("set %s (%s) includes unknown permission %s"
                     % (permission.name, permission.origin, member))
    return catalogue, files


def expand(name, catalogue, where, trail=()):
    """The plain permissions a name stands for, in order, sets unfolded."""
    if name not in catalogue:
        fail("%s names unknown permission %s" % (where, name))
    if name in trail:
        fail("set %s includes itself (%s)" % (name, " -> ".join(trail + (name,))))
    permission = catalogue[name]
    if permission.members is None:
        return [permission]
    leaves = []
    for member in permission.members:
        leaves.extend(expand(member, catalogue, where, trail + (name,)))
    return leaves


# ---------------------------------------------------------------- capabilities

def load_capabilities(directory):
    capabilities, files = {}, []
    for path in json_files(directory, "capabilities"):
        data, _ = read_json(path, "capability")
        expect_keys(data, path, ("identifier", "windows", "permissions"),
                    ("$schema", "description", "local", "remote"))
        identifier = data["identifier"]
        if not isinstance(identifier, str) or not NAME_RE.match(identifier):
            fail("%s: identifier %r is not a valid name" % (path, identifier))
        if identifier in capabilities:
            fail("capability %s is declared twice (%s and %s)"
                 % (identifier, capabilities[identifier]["path"], path))
        where = "capability %s (%s)" % (identifier, path)
        windows = string_list(data["windows"], where + " windows")
        local = data.get("local", False)
        if not isinstance(local, bool):
            fail("%s: local must be true or false" % where)
        remote = string_list(data.get("remote", []), where + " remote")
        if windows and not local and not remote:
            fail("%s grants its permissions to no page: set local or remote" % where)
        capabilities[identifier] = {
            "path": path, "where": where, "windows": windows, "local": local, "remote": remote,
            "permissions": string_list(data["permissions"], where + " permissions"),
        }
        files.append(path)
    return capabilities, files


def expand_pattern(pattern, origin, where):
    """Fills in the placeholders of a remote pattern and checks its form."""
    def substitute(match):
        if match.group(1) != ORIGIN_PLACEHOLDER:
            fail("%s: unknown placeholder {%s} in %r" % (where, match.group(1), pattern))
        return origin
    expanded = re.sub(r"\{([^{}]*)\}", substitute, pattern)
    if "{" in expanded or "}" in expanded:
        fail("%s: unbalanced braces in remote pattern %r" % (where, pattern))
    match = REMOTE_RE.match(expanded)
    if not match:
        fail("%s: remote pattern %r is not an origin optionally followed by a path glob"
             % (where, expanded))
    try:
        canonical = origin_of(match.group(1))
    except ValueError as err:
        fail("%s: remote pattern %r: its origin %s" % (where, expanded, err))
    if canonical != match.group(1):
        fail("%s: remote pattern %r: write its origin as %s, as pages are compared"
             % (where, expanded, canonical))
    return expanded


def resolve(capability_ids, capabilities, catalogue, origin):
    """Grants and scopes of the listed capabilities, in the order they are listed.

    One grant per command and window pattern; a command granted to the same
    window pattern again gains the other capability's pages. A denied command
    is removed from every grant for the window patterns the denying capability
    names, whichever capability granted it.
    """
    grants, denied = {}, set()
    scopes = {namespace: ([], []) for namespace in SCOPE_NAMESPACES}
    for identifier in capability_ids:
        if identifier not in capabilities:
            fail("app.security.capabilities lists %s, but no capability file declares it"
                 % identifier)
        capability = capabilities[identifier]
        leaves = []
        for name in capability["permissions"]:
            leaves.extend(expand(name, catalogue, capability["where"]))
        remote = [expand_pattern(p, origin, capability["where"]) for p in capability["remote"]]
        if not capability["windows"]:
            continue  # bound to no window: grants nothing
        for leaf in leaves:
            if leaf.scope:
                namespace, allow, deny = leaf.scope
                scopes[namespace][0].extend(allow)
                scopes[namespace][1].extend(deny)
        for window in capability["windows"]:
            for leaf in leaves:
                for command in leaf.allow:
                    grant = grants.setdefault((command, window),
                                              {"local": False, "remote": []})
                    grant["local"] = grant["local"] or capability["local"]
                    grant["remote"] += [p for p in remote if p not in grant["remote"]]
                denied.update((command, window) for command in leaf.deny)
    table = [{"command": command, "window": window, "local": grant["local"],
              "remote": grant["remote"]}
             for (command, window), grant in grants.items() if (command, window) not in denied]
    resolved_scopes = {}
    for namespace, (allow, deny) in scopes.items():
        resolved_scopes[namespace] = [
            p for i, p in enumerate(allow) if p not in deny and p not in allow[:i]]
    return table, resolved_scopes


# ---------------------------------------------------------------- icon

def read_icon(path):
    try:
        image = talvoro_png.read(path)
    except OSError as err:
        fail("cannot read icon %s: %s" % (path, err.strerror))
    except talvoro_png.PngError as err:
        fail("icon %s: %s" % (path, err))
    if (image.width, image.height) != (ICON_SIZE, ICON_SIZE):
        fail("icon %s is %dx%d; the default window icon must be %dx%d"
             % (path, image.width, image.height, ICON_SIZE, ICON_SIZE))
    return image


# ---------------------------------------------------------------- C++ output

_SIMPLE_ESCAPES = {0x22: '\\"', 0x5C: "\\\\", 0x3F: "\\?", 0x0A: "\\n", 0x09: "\\t", 0x0D: "\\r"}
PIECE_LIMIT = 2000  # characters of source per literal piece, far below compiler limits


def cxx_literal_pieces(data):
    """Byte-exact ordinary string literals for `data`, to be concatenated.

    Bytes outside printable ASCII are written as three-digit octal escapes, so
    the value depends neither on the source nor on the execution character set.
    Pieces end after each line break and stay short.
    """
    pieces, current = [], ""
    for byte in data:
        if byte in _SIMPLE_ESCAPES:
            token = _SIMPLE_ESCAPES[byte]
        elif 0x20 <= byte < 0x7F:
            token = chr(byte)
        else:
            token = "\\%03o" % byte
        current += token
        if byte == 0x0A or len(current) >= PIECE_LIMIT:
            pieces.append('"%s"' % current)
            current = ""
    if current or not pieces:
        pieces.append('"%s"' % current)
    return pieces


def cxx_string(text):
    return " ".join(cxx_literal_pieces(text.encode("utf-8")))


def _array_lines(data, per_line=16):
    for start in range(0, len(data), per_line):
        yield "    " + " ".join("0x%02x," % b for b in data[start:start + per_line])


def _text_constant(name, data):
    pieces = cxx_literal_pieces(data)
    return ["constexpr char %s[] =" % name] + ["    " + p for p in pieces[:-1]] + \
        ["    %s;" % pieces[-1]]


def render_cpp(context, config_name, config_raw, overlay_name):
    grants = context["grants"]
    lines = [
        "// Generated by tools/gen_context.py from %s; do not edit." % config_name,
        "// Overlay: %s. Web app origin: %s." % (overlay_name or "none", context["appOrigin"]),
        "#include <cstddef>",
        "#include <cstdint>",
        "#include <iterator>",
        "#include <string>",
        "#include <string_view>",
        "#include <vector>",
        "",
        "#include <nlohmann/json.hpp>",
        "",
        '#include "platform/core/context.hpp"',
        "",
        "namespace generated {",
        "namespace {",
        "",
        "// The configuration file, byte for byte.",
    ]
    lines += _text_constant("kEmbeddedConfig", config_raw)
    lines += ["", "constexpr char kConfigFileName[] = %s;" % cxx_string(config_name), ""]
    lines += ["// The plugin configuration of this variant."]
    lines += _text_constant("kPlugins", context["pluginsText"].encode("utf-8"))
    lines += ["", "// %dx%d straight RGBA, rows top to bottom." % (ICON_SIZE, ICON_SIZE),
              "constexpr std::uint8_t kWindowIcon[%d] = {" % len(context["iconRgba"])]
    lines += list(_array_lines(context["iconRgba"]))
    lines += ["};", "", "std::vector<platform::Grant> make_grants() {",
              "  std::vector<platform::Grant> grants;",
              "  grants.reserve(%d);" % len(grants)]
    for grant in grants:
        remote = ", ".join(cxx_string(p) for p in grant["remote"])
        lines.append("  grants.push_back(platform::Grant{%s, %s, %s, {%s}});" % (
            cxx_string(grant["command"]), cxx_string(grant["window"]),
            "true" if grant["local"] else "false", remote))
    lines += ["  return grants;", "}", "", "}  // namespace", "",
              "const std::string_view EMBEDDED_CONFIG{kEmbeddedConfig, sizeof(kEmbeddedConfig) - 1};",
              "const std::string_view CONFIG_FILE_NAME{kConfigFileName, sizeof(kConfigFileName) - 1};",
              "",
              "std::expected<platform::Context, std::string> make_generated_context() {",
              "  platform::Context context;"]
    for field, key in (("product_name", "productName"), ("version", "version"),
                       ("identifier", "identifier"), ("package_name", "packageName"),
                       ("package_description", "packageDescription")):
        lines.append("  context.%s = %s;" % (field, cxx_string(context[key])))
    scope = ", ".join(cxx_string(p) for p in context["openerScope"])
    lines += [
        "  context.plugins = platform::Json::parse(",
        "      std::string_view{kPlugins, sizeof(kPlugins) - 1}, nullptr, false);",
        "  if (context.plugins->is_discarded()) {",
        '    return std::unexpected(std::string("generated context: plugin configuration is not '
        'valid JSON"));',
        "  }",
        "  context.grants = make_grants();",
        "  context.opener_scope = {%s};" % scope,
        "  context.default_window_icon = platform::Image{",
        "      %d, %d, std::vector<std::uint8_t>(std::begin(kWindowIcon), std::end(kWindowIcon))};"
        % (ICON_SIZE, ICON_SIZE),
        "  return context;",
        "}",
        "",
        "}  // namespace generated",
        "",
    ]
    return "\n".join(lines)


# ---------------------------------------------------------------- driver

def write_file(path, data):
    """Replaces `path` only once the whole content is written."""
    temporary = path + ".tmp"
    try:
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(temporary, "wb") as handle:
            handle.write(data)
        os.replace(temporary, path)
    except OSError as err:
        fail("cannot write %s: %s" % (path, err.strerror))


def _make_escape(path):
    return path.replace("\\", "/").replace("$", "$$").replace("#", "\\#").replace(" ", "\\ ")


def depfile_text(target, inputs):
    deps = []
    for path in inputs:
        path = os.path.abspath(path)
        if path not in deps:
            deps.append(path)
    return "%s: \\\n  %s\n" % (_make_escape(os.path.abspath(target)),
                               " \\\n  ".join(_make_escape(p) for p in deps))


def build_context(args):
    """Everything the generated source holds, and the files it was made from."""
    config, config_raw = read_json(args.config, "configuration")
    used = copy.deepcopy(config)
    overlay_name = None
    inputs = [args.config]
    if args.overlay:
        overlay, _ = read_json(args.overlay, "overlay")
        used = apply_overlay(config, overlay)
        overlay_name = os.path.basename(args.overlay)
        inputs.append(args.overlay)
    config_dir = os.path.dirname(os.path.abspath(args.config))
    check_config(config, config_dir)  # the file itself must be sound, overlay or not
    values = check_config(used, config_dir)
    origin = app_origin(args.app_url)
    capabilities, capability_files = load_capabilities(args.capabilities_dir)
    catalogue, catalogue_files = load_catalogue(args.permissions_dir)
    grants, scopes = resolve(values["capabilities"], capabilities, catalogue, origin)
    icon = read_icon(args.icon)
    inputs += capability_files + catalogue_files + [args.icon] + values["bundle_icons"]
    inputs += list(TOOL_FILES)
    context = {
        "configFileName": os.path.basename(args.config),
        "appOrigin": origin,
        "productName": values["product_name"],
        "version": values["version"],
        "identifier": values["identifier"],
        "packageName": values["package_name"],
        "packageDescription": values["package_description"],
        "plugins": values["plugins"],
        "pluginsText": json.dumps(values["plugins"], ensure_ascii=False, separators=(",", ":")),
        "grants": grants,
        "openerScope": scopes["opener"],
        "iconRgba": icon.rgba,
    }
    return context, config_raw, overlay_name, inputs


def dump(context):
    shown = {k: v for k, v in context.items() if k not in ("pluginsText", "iconRgba")}
    shown["defaultWindowIcon"] = {"width": ICON_SIZE, "height": ICON_SIZE,
                                  "bytes": len(context["iconRgba"]),
                                  "sha256": hashlib.sha256(context["iconRgba"]).hexdigest()}
    return json.dumps(shown, ensure_ascii=False, indent=2) + "\n"


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Writes the generated context as C++ source.")
    parser.add_argument("--config", required=True, help="the build configuration file")
    parser.add_argument("--capabilities-dir", required=True, help="folder of capability files")
    parser.add_argument("--permissions-dir", required=True, action="append",
                        help="folder of permission files (repeatable)")
    parser.add_argument("--icon", required=True, help="the 32x32 PNG default window icon")
    parser.add_argument("--app-url", required=True, help="the web app origin of this build")
    parser.add_argument("--overlay", help="JSON merged into the generated context only")
    parser.add_argument("--out", help="the C++ source to write")
    parser.add_argument("--depfile", help="also write a Makefile-style list of the inputs")
    parser.add_argument("--dump-json", action="store_true",
                        help="print the resolved context as JSON on standard output")
    args = parser.parse_args(argv)
    if not args.out and not args.dump_json:
        parser.error("give --out, --dump-json or both")
    if args.depfile and not args.out:
        parser.error("--depfile needs --out")
    return args


def main(argv=None):
    args = parse_args(argv)
    context, config_raw, overlay_name, inputs = build_context(args)
    if args.out:
        source = render_cpp(context, context["configFileName"], config_raw, overlay_name)
        write_file(args.out, source.encode("utf-8"))
        if args.depfile:
            write_file(args.depfile, depfile_text(args.out, inputs).encode("utf-8"))
    if args.dump_json:
        sys.stdout.buffer.write(dump(context).encode("utf-8"))


if __name__ == "__main__":
    main()
