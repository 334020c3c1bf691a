/*
 * Produces the shell completion scripts and the two commands that print help and those scripts. A
 * script is a template whose placeholders are filled from the root's name; once loaded, it calls
 * the program back with "__complete" and reads candidate lines followed by a line ":<number>". The
 * bits of that number steer the shell, so all three scripts and the writer of those lines must
 * keep to one meaning. The actions find the root through the tree when they run, so the commands
 * must be attached to it by then.
 */
#include "platform/cmdline/builtin.h"

#include <ostream>

namespace cmdline {

namespace {

// A shell function name made from the program's name.
std::string ident(const std::string& name) {
  // Works byte by byte: "my-tool" becomes "my_tool", and a character of several bytes becomes
  // several underscores. A leading digit does no harm, as the templates put an underscore before
  // the name.
  std::string out;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += ok ? c : '_';
  }
  return out;
}

// Replaces every "@NAME@" and "@FN@" of a script template.
std::string fill(std::string tmpl, const std::string& root_name) {
  const std::string fn = ident(root_name);
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"@NAME@", root_name}, {"@FN@", fn}}) {
    // The search goes on behind the inserted text, so a name that contains the key itself cannot
    // make the loop run forever.
    for (size_t pos = tmpl.find(key); pos != std::string::npos; pos = tmpl.find(key, pos + value.size())) {
      tmpl.replace(pos, key.size(), value);
    }
  }
  return tmpl;
}

// The program gets the words before the cursor without its own name, then the current one. Bit 1
// of the directive drops the candidates, 2 leaves out the space after a word, 4 turns off the
// fallback to file names. Since bash replaces just the last piece of a split word, the part before
// it is cut from the candidates: with "--output=js" typed and "js" as the piece, "--output=json"
// is offered as "json".
constexpr const char* kBash = R"(# bash completion for @NAME@
# Load it with:  source <(@NAME@ completion bash)

__@FN@_complete() {
    local cur cword
    local -a words
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n "=:" cur words cword
    else
        local line=${COMP_LINE:0:COMP_POINT}
        read -r -a words <<<"$line"
        if [[ -z $line || $line == *[[:space:]] ]]; then words+=(""); fi
        cword=$(( ${#words[@]} - 1 ))
        cur=${words[cword]}
    fi

    local out
    out=$(@NAME@ __complete "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0
    local -a lines
    mapfile -t lines <<<"$out"
    local n=${#lines[@]}
    (( n > 0 )) || return 0
    local directive=${lines[n-1]#:}
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    unset "lines[n-1]"
    (( directive & 1 )) && return 0

    # Bash splits words at '=' and ':' and replaces only the last piece.
    local word=${COMP_WORDS[COMP_CWORD]} prefix=""
    if [[ $cur != "$word" && $cur == *"$word" ]]; then prefix=${cur%"$word"}; fi
    COMPREPLY=()
    local c
    for c in "${lines[@]}"; do
        c=${c%%$'\t'*}
        if [[ -n $prefix && $c == "$prefix"* ]]; then c=${c#"$prefix"}; fi
        COMPREPLY+=("$c")
    done
    if (( directive & 2 )); then compopt -o nospace 2>/dev/null; fi
    if (( directive & 4 )); then compopt +o default 2>/dev/null; fi
    return 0
}

complete -o default -F __@FN@_complete @NAME@
)";

// _describe splits an entry at its first bare colon, so colons of the value are escaped: "a:b"
// with the text "pair" becomes "a\:b:pair". The test at the end tells the two ways of loading
// apart: autoloaded from $fpath, the file runs as the function itself and completes at once;
// sourced, it registers the function with compdef.
constexpr const char* kZsh = R"(#compdef @NAME@
# zsh completion for @NAME@
# Load it with:  source <(@NAME@ completion zsh)
# or save it as _@NAME@ in a directory of $fpath.

_@FN@() {
  local -a lines comps
  local out directive line value desc
  out=$(@NAME@ __complete "${(@)words[2,CURRENT-1]}" "${words[CURRENT]}" 2>/dev/null) || return 1
  lines=("${(@f)out}")
  (( ${#lines} )) || return 1
  directive=${lines[-1]#:}
  [[ $directive == <-> ]] || directive=0
  lines=("${(@)lines[1,-2]}")
  (( directive & 1 )) && return 1
  for line in "${lines[@]}"; do
    [[ -z $line ]] && continue
    value=${line%%$'\t'*}
    value=${value//:/\\:}
    if [[ $line == *$'\t'* ]]; then
      desc=${line#*$'\t'}
      comps+=("${value}:${desc}")
    else
      comps+=("${value}")
    fi
  done
  if (( ${#comps} )); then
    if (( directive & 2 )); then
      _describe -t values 'values' comps -S ''
    else
      _describe -t values 'values' comps
    fi
    return
  fi
  (( directive & 4 )) && return 1
  _files
}

if [[ ${funcstack[1]} == _@FN@ ]]; then
  _@FN@ "$@"
else
  compdef _@FN@ @NAME@
fi
)";

// The bits are taken out by arithmetic: for directive 6, 6 % 2 is 0, so the candidates count, and
// floor(6 / 4) % 2 is 1, so no files are offered. Files are wanted when there are no candidates
// and bit 4 is clear; the rule's condition then fails and its -f does not hold them back.
// Condition and candidates each call the program.
constexpr const char* kFish = R"(# fish completion for @NAME@
# Load it with:  @NAME@ completion fish | source

function __@FN@_prepare_completions
    set -g __@FN@_comp_results
    set -g __@FN@_comp_files 0
    set -l args (commandline -opc)
    set -e args[1]
    set -l current (commandline -ct)
    set -l lines (command @NAME@ __complete $args "$current" 2>/dev/null)
    or return 1
    test (count $lines) -gt 0; or return 1
    set -l directive (string replace -r '^:' '' -- $lines[-1])
    string match -qr '^[0-9]+$' -- $directive; or set directive 0
    set -e lines[-1]
    if test (math "$directive % 2") -eq 1
        return 1
    end
    set -g __@FN@_comp_results $lines
    if test (count $lines) -eq 0; and test (math "floor($directive / 4) % 2") -eq 0
        set -g __@FN@_comp_files 1
    end
    return 0
end

function __@FN@_complete
    __@FN@_prepare_completions; or return
    test (count $__@FN@_comp_results) -gt 0; or return
    printf '%s\n' $__@FN@_comp_results
end

function __@FN@_wants_files
    __@FN@_prepare_completions; or return 1
    test $__@FN@_comp_files -eq 1
end

complete -c @NAME@ -e
complete -c @NAME@ -n 'not __@FN@_wants_files' -f -a '(__@FN@_complete)'
)";

Command::Func scriptAction(std::string (*script)(const std::string&)) {
  return [script](Command& cmd, const std::vector<std::string>&) -> base::Error {
    // The name is read from the tree at run time. The text is not flushed here; ExecuteFound does
    // that for built-in commands and reports a failed write.
    cmd.OutOrStdout() << script(cmd.Root()->Name());
    return nullptr;
  };
}

std::unique_ptr<Command> shellCommand(const std::string& shell, const std::string& how,
                                      std::string (*script)(const std::string&)) {
  auto cmd = std::make_unique<Command>(shell, "Print the " + shell + " completion script.");
  cmd->Long = "Print the " + shell + " completion script.\n\n" + how;
  // A further word is refused before anything is printed: "completion bash x" fails with "accepts
  // 0 arg(s), received 1".
  cmd->Args = ExactArgs(0);
  cmd->Run = scriptAction(script);
  return cmd;
}

}  // namespace

std::string BashCompletionScript(const std::string& root_name) { return fill(kBash, root_name); }
std::string ZshCompletionScript(const std::string& root_name) { return fill(kZsh, root_name); }
std::string FishCompletionScript(const std::string& root_name) { return fill(kFish, root_name); }

std::unique_ptr<Command> NewHelpCommand() {
  auto cmd = std::make_unique<Command>(kHelpUse, kHelpShort);
  cmd->Long = "Help prints the help of any command: give the words of its path.";
  cmd->Run = [](Command& self, const std::vector<std::string>& args) -> base::Error {
    // The words left after the path reach the help function as the words
    // after `<group> <word>` do, so that a word that names no command is
    // answered as it is there, not with the help of the group above it.
    auto [target, rest] = self.Root()->Find(args);
    // For "help config nope", Find stops at config and leaves "nope" in rest. The help function is
    // the one nearest to the target, not the one nearest to this command.
    target->GetHelpFunc()(*target, rest);
    return nullptr;
  };
  return cmd;
}

std::unique_ptr<Command> NewCompletionCommand(const std::string& root_name) {
  auto cmd = std::make_unique<Command>("completion", kCompletionShort);
  cmd->Hidden = true;
  cmd->AddCommand(shellCommand("bash",
                               "Load it in the running shell with\n  source <(" + root_name + " completion bash)",
                               BashCompletionScript));
  cmd->AddCommand(shellCommand("zsh", "Load it in the running shell with\n  source <(" + root_name + " completion zsh)",
                               ZshCompletionScript));
  cmd->AddCommand(shellCommand(
      "fish", "Load it in the running shell with\n  " + root_name + " completion fish | source", FishCompletionScript));
  return cmd;
}

}  // namespace cmdline
