// The start-up scripts of the shell integration.
#include "term/shell.h"

namespace vsl_term::shell {

const char* const kZshScript = R"ZSH(# velsar bootstrap: the input bar owns the command line.
_vsl_home="${VSL_USER_ZDOTDIR:-$HOME}"
ZDOTDIR="$_vsl_home"
[[ -f "$_vsl_home/.zshenv" ]] && source "$_vsl_home/.zshenv"
[[ -o login && -f "$_vsl_home/.zprofile" ]] && source "$_vsl_home/.zprofile"
[[ -f "$_vsl_home/.zshrc" ]] && source "$_vsl_home/.zshrc"
[[ -o login && -f "$_vsl_home/.zlogin" ]] && source "$_vsl_home/.zlogin"
unset VSL_USER_ZDOTDIR
_vsl_keep="${VSL_KEEP_PROMPT:-}"
unset VSL_KEEP_PROMPT
_vsl_depth=0
_vsl_cmd=""
_vsl_quiet_prompt() {
  if [[ -z "$_vsl_keep" ]]; then
    typeset -g PROMPT=' ' PS1=' ' RPROMPT='' PROMPT_EOL_MARK=''
    unset RPS1
  fi
  printf '\033]7878;cwd=%s\007' "$PWD"
}
_vsl_preexec() {
  [[ -n "$_vsl_depth" && "$_vsl_depth" != 0 ]] && return
  _vsl_cmd="$1"
  printf '\033]7879;start\007'
}
_vsl_precmd() {
  local _vsl_status=$?
  [[ "$_vsl_depth" != 0 ]] && return
  _vsl_depth=1
  if [[ -n "$_vsl_cmd" ]]; then
    printf '\033]7879;done;%s;%s\007' "$_vsl_status" "$(printf '%s' "$_vsl_cmd" | base64 | tr -d '\n')"
    _vsl_cmd=""
  fi
  _vsl_quiet_prompt
  _vsl_depth=0
}
typeset -ga preexec_functions precmd_functions
preexec_functions+=(_vsl_preexec)
precmd_functions+=(_vsl_precmd)
)ZSH";

// The end of both bash scripts, written after either: the DEBUG trap that
// reports a command's start, and its installation with the prompt command.
// With the prompt blanked the input bar owns the line, so both are the integration's alone.
// With the person's prompt kept, their prompt command and DEBUG trap stay
// theirs: the integration's prompt step runs last, while theirs still sees
// the status of the command that ran, and their trap runs before its own.
// Whatever runs in the prompt command counts as part of the prompt, so it is
// never reported as a command; so do these lines themselves, up to the last.
// The person's shell options hold here too: every hook returns 0 (a DEBUG
// trap's failure skips the command under extdebug and ends the shell under
// set -e), and the status handed on to their prompt command stands in an &&
// list, where set -e lets it fail.
const char* const kBashHooks = R"BASH(_vsl_in_prompt=1
_vsl_debug() {
  [ -n "$_vsl_in_prompt" ] && return 0
  case "$BASH_COMMAND" in _vsl_*) return 0 ;; esac
  [ -n "$_vsl_cmd" ] && return 0
  _vsl_cmd="$BASH_COMMAND"
  printf '\033]7879;start\007'
  return 0
}
if [ -z "$_vsl_keep" ]; then
  PROMPT_COMMAND='_vsl_ec=$?; _vsl_prompt'
  trap _vsl_debug DEBUG
else
  _vsl_status() { return "$_vsl_ec"; }
  _vsl_first='_vsl_ec=$?; _vsl_in_prompt=1; _vsl_status && :'
  if [[ "$(declare -p PROMPT_COMMAND 2>/dev/null)" == "declare -a"* ]]; then
    PROMPT_COMMAND=("$_vsl_first" "${PROMPT_COMMAND[@]}" _vsl_prompt)
  elif [ -n "${PROMPT_COMMAND:-}" ]; then
    PROMPT_COMMAND="$_vsl_first"$'\n'"$PROMPT_COMMAND"$'\n'_vsl_prompt
  else
    PROMPT_COMMAND="$_vsl_first; _vsl_prompt"
  fi
  unset _vsl_first
  _vsl_user_debug=$(trap -p DEBUG)
  if [ -n "$_vsl_user_debug" ]; then
    eval "_vsl_user_debug=($_vsl_user_debug)"
    trap -- "${_vsl_user_debug[2]}"$'\n'_vsl_debug DEBUG
  else
    trap _vsl_debug DEBUG
  fi
  unset _vsl_user_debug
fi
_vsl_in_prompt=""
)BASH";

const char* const kBashScript = R"BASH(# velsar bootstrap: the input bar owns the command line.
# The shell was asked for as a login shell; --rcfile needs an interactive one,
# so the login files are loaded here.
if [ -f "$HOME/.bash_profile" ]; then
  . "$HOME/.bash_profile"
elif [ -f "$HOME/.bash_login" ]; then
  . "$HOME/.bash_login"
else
  [ -f "$HOME/.profile" ] && . "$HOME/.profile"
  [ -f "$HOME/.bashrc" ] && . "$HOME/.bashrc"
fi
_vsl_cmd=""
_vsl_ec=0
_vsl_keep="${VSL_KEEP_PROMPT:-}"
unset VSL_KEEP_PROMPT
_vsl_prompt() {
  _vsl_in_prompt=1
  [ -z "$_vsl_keep" ] && PS1=' '
  if [ -n "$_vsl_cmd" ]; then
    printf '\033]7879;done;%s;%s\007' "$_vsl_ec" "$(printf '%s' "$_vsl_cmd" | base64 | tr -d '\n')"
    _vsl_cmd=""
  fi
  printf '\033]7878;cwd=%s\007' "$PWD"
  _vsl_in_prompt=""
}
)BASH";

const char* const kPowerShellScript =
    "function global:prompt { try { $vslOk = $?; $vslCode = $global:LASTEXITCODE; "
    "$vslLast = Get-History -Count 1; "
    "if ($vslLast -and $vslLast.Id -ne $global:VslHist) { $global:VslHist = $vslLast.Id; "
    "if ($vslOk) { $vslStatus = 0 } elseif ($vslCode) { $vslStatus = [int]$vslCode } else { $vslStatus = 1 }; "
    "$vslB64 = [Convert]::ToBase64String([Text.Encoding]::UTF8.GetBytes($vslLast.CommandLine)); "
    "[Console]::Write(\"$([char]27)]7879;done;$vslStatus;$vslB64$([char]7)\") }; "
    "$vslPath = $executionContext.SessionState.Path.CurrentLocation.ProviderPath; "
    "if (-not $vslPath) { $vslPath = $executionContext.SessionState.Path.CurrentLocation.Path }; "
    "[Console]::Write(\"$([char]27)]7878;cwd=$vslPath$([char]7)\") } catch {}; ' ' }; Clear-Host";

// The keeper build's zsh script: the one above, and at a prompt after a
// command ran, the keys typed meanwhile that the command never read are read
// out (raw, so a line without Enter comes too) and reported as typeahead.
const char* const kKeeperZshScript = R"ZSH(# velsar bootstrap: the input bar owns the command line.
_vsl_home="${VSL_USER_ZDOTDIR:-$HOME}"
ZDOTDIR="$_vsl_home"
[[ -f "$_vsl_home/.zshenv" ]] && source "$_vsl_home/.zshenv"
[[ -o login && -f "$_vsl_home/.zprofile" ]] && source "$_vsl_home/.zprofile"
[[ -f "$_vsl_home/.zshrc" ]] && source "$_vsl_home/.zshrc"
[[ -o login && -f "$_vsl_home/.zlogin" ]] && source "$_vsl_home/.zlogin"
unset VSL_USER_ZDOTDIR
_vsl_keep="${VSL_KEEP_PROMPT:-}"
unset VSL_KEEP_PROMPT
_vsl_depth=0
_vsl_cmd=""
_vsl_ran=""
_vsl_quiet_prompt() {
  if [[ -z "$_vsl_keep" ]]; then
    typeset -g PROMPT=' ' PS1=' ' RPROMPT='' PROMPT_EOL_MARK=''
    unset RPS1
  fi
  printf '\033]7878;cwd=%s\007' "$PWD"
}
_vsl_preexec() {
  [[ -n "$_vsl_depth" && "$_vsl_depth" != 0 ]] && return
  _vsl_cmd="$1"
  _vsl_ran=1
  printf '\033]7879;start\007'
}
# Only after a command ran: at the first prompt a line typed with Enter is
# meant to run. With the person's own prompt kept the keys stay theirs.
_vsl_typeahead() {
  [[ -n "$_vsl_ran" ]] || return 0
  _vsl_ran=""
  [[ -z "$_vsl_keep" && -t 0 ]] || return 0
  local _vsl_keys="" _vsl_key=""
  while read -s -k 1 -t 0 _vsl_key 2>/dev/null; do
    _vsl_keys+="$_vsl_key"
  done
  [[ -n "$_vsl_keys" ]] || return 0
  printf '\033]7878;typeahead=%s\007' "$(printf '%s' "$_vsl_keys" | base64 2>/dev/null | tr -d '\n')"
}
_vsl_precmd() {
  local _vsl_status=$?
  [[ "$_vsl_depth" != 0 ]] && return
  _vsl_depth=1
  if [[ -n "$_vsl_cmd" ]]; then
    printf '\033]7879;done;%s;%s\007' "$_vsl_status" "$(printf '%s' "$_vsl_cmd" | base64 | tr -d '\n')"
    _vsl_cmd=""
  fi
  _vsl_typeahead
  _vsl_quiet_prompt
  _vsl_depth=0
}
typeset -ga preexec_functions precmd_functions
preexec_functions+=(_vsl_preexec)
precmd_functions+=(_vsl_precmd)
)ZSH";

// The keeper build's bash script: the one above, and after a command ran,
// whatever waits in the terminal's input queue is read without waiting (at
// most 64 KiB) and reported as typeahead.
const char* const kKeeperBashScript = R"BASH(# velsar bootstrap: the input bar owns the command line.
# The shell was asked for as a login shell; --rcfile needs an interactive one,
# so the login files are loaded here.
if [ -f "$HOME/.bash_profile" ]; then
  . "$HOME/.bash_profile"
elif [ -f "$HOME/.bash_login" ]; then
  . "$HOME/.bash_login"
else
  [ -f "$HOME/.profile" ] && . "$HOME/.profile"
  [ -f "$HOME/.bashrc" ] && . "$HOME/.bashrc"
fi
_vsl_cmd=""
_vsl_ec=0
_vsl_keep="${VSL_KEEP_PROMPT:-}"
unset VSL_KEEP_PROMPT
# With the person's own prompt kept the keys stay theirs.
_vsl_typeahead() {
  [ -z "$_vsl_keep" ] && [ -t 0 ] || return 0
  local _vsl_tty _vsl_keys
  _vsl_tty=$(stty -g 2>/dev/null) || return 0
  if ! stty -icanon -echo min 0 time 0 2>/dev/null; then
    stty "$_vsl_tty" 2>/dev/null || :
    return 0
  fi
  _vsl_keys=$(dd bs=65536 count=1 2>/dev/null | base64 2>/dev/null | tr -d '\n') || _vsl_keys=""
  stty "$_vsl_tty" 2>/dev/null || :
  [ -n "$_vsl_keys" ] && printf '\033]7878;typeahead=%s\007' "$_vsl_keys"
  return 0
}
_vsl_prompt() {
  _vsl_in_prompt=1
  [ -z "$_vsl_keep" ] && PS1=' '
  if [ -n "$_vsl_cmd" ]; then
    printf '\033]7879;done;%s;%s\007' "$_vsl_ec" "$(printf '%s' "$_vsl_cmd" | base64 | tr -d '\n')"
    _vsl_cmd=""
    _vsl_typeahead
  fi
  printf '\033]7878;cwd=%s\007' "$PWD"
  _vsl_in_prompt=""
}
)BASH";

// The keeper build's PowerShell script: the one above; after a command ran
// (and with no kept prompt) the keys waiting on the console are reported as
// typeahead. After "Clear-Host" the preamble file that VSL_PREAMBLE names is
// shown once and deleted. Since the variable can come from outside the host,
// the file is accepted only when it is a regular file (not a link) directly
// inside the system's temporary folder ([IO.Path]::GetTempPath(), which
// follows TMPDIR or TEMP) and owned by the user running the shell; in a
// shared, sticky temporary folder nobody else can then swap it. Anything
// else is neither read nor deleted. The variable is always removed.
const char* const kKeeperPowerShellScript =
    "function global:prompt { try { $vslOk = $?; $vslCode = $global:LASTEXITCODE; "
    "$vslLast = Get-History -Count 1; "
    "if ($vslLast -and $vslLast.Id -ne $global:VslHist) { $global:VslHist = $vslLast.Id; "
    "if ($vslOk) { $vslStatus = 0 } elseif ($vslCode) { $vslStatus = [int]$vslCode } else { $vslStatus = 1 }; "
    "$vslB64 = [Convert]::ToBase64String([Text.Encoding]::UTF8.GetBytes($vslLast.CommandLine)); "
    "[Console]::Write(\"$([char]27)]7879;done;$vslStatus;$vslB64$([char]7)\"); "
    "if (-not $global:VslUserPrompt) { try { $vslKeys = ''; "
    "while ([Console]::KeyAvailable) { $vslKey = [Console]::ReadKey($true); "
    "if ($vslKey.KeyChar -ne [char]0) { $vslKeys += $vslKey.KeyChar } }; "
    "if ($vslKeys) { [Console]::Write(\"$([char]27)]7878;typeahead="
    "$([Convert]::ToBase64String([Text.Encoding]::UTF8.GetBytes($vslKeys)))$([char]7)\") } } catch {} } }; "
    "$vslPath = $executionContext.SessionState.Path.CurrentLocation.ProviderPath; "
    "if (-not $vslPath) { $vslPath = $executionContext.SessionState.Path.CurrentLocation.Path }; "
    "[Console]::Write(\"$([char]27)]7878;cwd=$vslPath$([char]7)\") } catch {}; ' ' }; Clear-Host; "
    "try { if ($env:VSL_PREAMBLE) { $vslWin = $PSVersionTable.PSEdition -eq 'Desktop' -or $IsWindows; "
    "$vslFile = Get-Item -LiteralPath $env:VSL_PREAMBLE -Force -ErrorAction Stop; "
    "$vslTemp = [IO.Path]::GetFullPath([IO.Path]::GetTempPath()).TrimEnd('\\', '/'); "
    "$vslIn = [IO.Path]::GetDirectoryName($vslFile.FullName); "
    "if ($vslWin) { $vslMine = (Get-Acl -LiteralPath $vslFile.FullName).Owner -eq "
    "[Security.Principal.WindowsIdentity]::GetCurrent().Name; $vslThere = $vslIn -eq $vslTemp } "
    "else { $vslMine = $vslFile.User -and $vslFile.User -ceq [Environment]::UserName; $vslThere = $vslIn -ceq $vslTemp }; "
    "if ($vslFile -is [IO.FileInfo] -and -not ($vslFile.Attributes -band [IO.FileAttributes]::ReparsePoint) "
    "-and $vslThere -and $vslMine) { $Host.UI.Write([IO.File]::ReadAllText($vslFile.FullName, [Text.Encoding]::UTF8)); "
    "Remove-Item -LiteralPath $vslFile.FullName -Force -ErrorAction SilentlyContinue } } } catch {}; "
    "Remove-Item Env:VSL_PREAMBLE -ErrorAction SilentlyContinue";

const char* const kPwshCwdHook =
    "if ((Test-Path Function:\\prompt) -and $function:prompt.ToString().Contains('Invoke-Starship-PreCommand')) { "
    "$global:__vsl_starship_pre = $null; "
    "if (Test-Path Function:\\Invoke-Starship-PreCommand) { $global:__vsl_starship_pre = ${function:Invoke-Starship-PreCommand} }; "
    "function global:Invoke-Starship-PreCommand { $vslLoc = $executionContext.SessionState.Path.CurrentLocation; "
    "if ($vslLoc.Provider.Name -eq 'FileSystem') { $Host.UI.Write(\"$([char]27)]9;9;`\"$($vslLoc.ProviderPath)`\"$([char]27)\\\") }; "
    "if ($global:__vsl_starship_pre) { & $global:__vsl_starship_pre } } }";

}  // namespace vsl_term::shell
