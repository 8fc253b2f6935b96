; Editing the system PATH value, a list of folders separated by ';'. Windows compares
; folders ignoring case and a trailing backslash; everything else in the value, empty
; entries and the order included, must stay as it was.
!include LogicLib.nsh
!include WinMessages.nsh

; PathWithout: $0 a PATH value, $1 a folder. Gives $2, the value without every entry
; naming that folder, each taken out with the separator before it (or after it, when it
; comes first), and $3: 1 if there was one, else 0. So taking out what PathAppend put in
; gives back the value from before.
!macro PLUMPIFIER_PATH_WITHOUT un
Function ${un}PathWithout
    Push $4 ; the entry being read
    Push $5 ; position in $0
    Push $6 ; the character there
    Push $7 ; 1 once an entry has been kept
    StrCpy $2 ""
    StrCpy $3 0
    StrCpy $4 ""
    StrCpy $5 0
    StrCpy $7 0
    ${Do}
        StrCpy $6 $0 1 $5
        ${If} $6 == ";"
        ${OrIf} $6 == ""
            ; NSIS compares strings ignoring case.
            ${If} $4 == $1
            ${OrIf} $4 == "$1\"
                StrCpy $3 1
            ${ElseIf} $7 == 1
                StrCpy $2 "$2;$4"
            ${Else}
                StrCpy $2 $4
                StrCpy $7 1
            ${EndIf}
            ${IfThen} $6 == "" ${|} ${ExitDo} ${|}
            StrCpy $4 ""
        ${Else}
            StrCpy $4 "$4$6"
        ${EndIf}
        IntOp $5 $5 + 1
    ${Loop}
    Pop $7
    Pop $6
    Pop $5
    Pop $4
FunctionEnd
!macroend

; PathAppend: $0 a PATH value, $1 a folder. Gives $2, the value with the folder as its
; last entry, and $3: 1 if the value already named it (then $2 is $0 unchanged), else 0.
!macro PLUMPIFIER_PATH_APPEND
Function PathAppend
    Call PathWithout
    ${If} $3 == 1
        StrCpy $2 $0
    ${ElseIf} $0 == ""
        StrCpy $2 $1
    ${Else}
        StrCpy $2 "$0;$1"
    ${EndIf}
FunctionEnd
!macroend

; Explorer and new consoles pick up a changed PATH without a logoff. A window that does
; not answer must not hold up the installer.
!macro PLUMPIFIER_BROADCAST_ENVIRONMENT
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend
