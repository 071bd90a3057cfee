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
    PROMPT=' '
    PS1=' '
    RPROMPT=''
    PROMPT_EOL_MARK=''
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
_vsl_debug() {
  [ -n "$_vsl_in_prompt" ] && return
  case "$BASH_COMMAND" in _vsl_*) return ;; esac
  [ -n "$_vsl_cmd" ] && return
  _vsl_cmd="$BASH_COMMAND"
  printf '\033]7879;start\007'
}
PROMPT_COMMAND='_vsl_ec=$?; _vsl_prompt'
trap _vsl_debug DEBUG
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

}  // namespace vsl_term::shell
