# Checks the skin package bt.dat: every skin document the launcher opens is there, each with the
# named controls the launcher finds or reacts to (of the right kind; the page panels' offline
# faces included), and the page panels of each screen size class fit inside the 800 x 572 main
# window without covering one another.
#
#   cmake -DPACKAGE=bt.dat -DWORK_DIR=dir -P check_skin_package.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${PACKAGE}")
  message(FATAL_ERROR "no skin package at ${PACKAGE}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(ARCHIVE_EXTRACT INPUT "${PACKAGE}" DESTINATION "${WORK_DIR}")

set(failures 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

function(read_document file out)
  if(NOT EXISTS "${WORK_DIR}/${file}")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  file(READ "${WORK_DIR}/${file}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# expect(file "Kind|OtherKind" name...): each name is a control of one of the kinds in file.
macro(expect file kinds)
  read_document(${file} _doc)
  if(_doc STREQUAL "")
    fail("${file}: missing from the package")
  else()
    foreach(_name ${ARGN})
      if(NOT _doc MATCHES "<(${kinds})[ \t\r\n][^>]*name=\"${_name}\"")
        fail("${file}: no ${kinds} control named \"${_name}\"")
      endif()
    endforeach()
  endif()
endmacro()

# window_size(file w h): the document's Window size attribute.
function(window_size file w h)
  read_document(${file} doc)
  if(doc MATCHES "<Window[^>]* size=\"([0-9]+),([0-9]+)\"")
    set(${w} ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(${h} ${CMAKE_MATCH_2} PARENT_SCOPE)
  else()
    set(${w} 0 PARENT_SCOPE)
    set(${h} 0 PARENT_SCOPE)
  endif()
endfunction()

set(main_buttons CloseBtn MinBtn WebBtn RegisterBtn RechargeBtn ForumBtn GameSetBtn EnterGameBtn
    CustServiceBtn)

# Per screen size class: suffix and the offsets (x, y) of the left news, right news and top panels.
set(class_0 "" 199 323 499 323 189 197)
set(class_1 "_720" 186 286 492 286 190 186)
set(class_2 "_600" 132 236 383 236 128 148)

foreach(class 0 1 2)
  list(GET class_${class} 0 suffix)
  if(class EQUAL 0)
    set(suffix "")
  endif()
  expect(launcherSkin${suffix}.xml "Button" ${main_buttons})
  window_size(launcherSkin${suffix}.xml w h)
  if(NOT w EQUAL 800 OR NOT h EQUAL 572)
    fail("launcherSkin${suffix}.xml: window is ${w} x ${h}, not 800 x 572")
  endif()
  read_document(launcherSkin${suffix}.xml doc)
  if(NOT doc MATCHES "<Window[^>]* caption=\"[0-9]+,[0-9]+,[0-9]+,[0-9]+\""
     OR NOT doc MATCHES "<Window[^>]* roundcorner=\"[0-9]+,[0-9]+\"")
    fail("launcherSkin${suffix}.xml: caption or roundcorner missing")
  endif()

  expect(server${suffix}.xml "Label|Text" CurVersionTxt ProgressTxt TransferTxt)
  expect(server${suffix}.xml "Progress" ProgressCtrl)
  expect(server${suffix}.xml "Option" ServerBtn)
  expect(server${suffix}.xml "Control|Label" ProgressImg)
  expect(server${suffix}.xml "Option|Button" FirstServer DServer WServer)

  # The three page panels: the browser control, inside the main window, not overlapping.
  set(rects)
  set(index 1)
  foreach(panel news news2 top)
    expect(${panel}${suffix}.xml "ActiveX" IE)
    # The face shown where the page cannot be: its ground, title and line.
    expect(${panel}${suffix}.xml "Container" OfflineFace)
    expect(${panel}${suffix}.xml "Label|Text" OfflineTitleTxt OfflineTxt)
    window_size(${panel}${suffix}.xml pw ph)
    list(GET class_${class} ${index} x)
    math(EXPR index "${index} + 1")
    list(GET class_${class} ${index} y)
    math(EXPR index "${index} + 1")
    math(EXPR right "${x} + ${pw}")
    math(EXPR bottom "${y} + ${ph}")
    if(pw EQUAL 0 OR right GREATER 800 OR bottom GREATER 572)
      fail("${panel}${suffix}.xml: ${pw} x ${ph} at (${x}, ${y}) does not fit the main window")
    endif()
    foreach(other IN LISTS rects)
      string(REPLACE ":" ";" other "${other}")
      list(GET other 0 ox)
      list(GET other 1 oy)
      list(GET other 2 oright)
      list(GET other 3 obottom)
      if(x LESS oright AND ox LESS right AND y LESS obottom AND oy LESS bottom)
        fail("${panel}${suffix}.xml overlaps another page panel")
      endif()
    endforeach()
    list(APPEND rects "${x}:${y}:${right}:${bottom}")
  endforeach()
endforeach()

expect(serverList.xml "List" domainlist)
expect(setting.xml "Option" FullScreenOption OptionVoice pel800_600 pel1024_768 pel1280_800
       pel1280_768 DownloadLimit0 DownloadLimit1 DownloadLimit2 DownloadLimit5 DownloadLimit10)
expect(setting.xml "Button" OkBtn CancelBtn)
read_document(backGround.xml doc)
if(NOT doc MATCHES "<Window")
  fail("backGround.xml: missing from the package")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} problem(s) in ${PACKAGE}")
endif()
message(STATUS "skin package complete: ${PACKAGE}")
