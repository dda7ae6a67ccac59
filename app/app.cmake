include(${PROJECT_SOURCE_DIR}/cmake/NorvaVersion.cmake OPTIONAL RESULT_VARIABLE NORVA_VERSION_CMAKE)

find_package(Qt6 6.4 REQUIRED COMPONENTS Charts Svg)

# The main window and its helpers, as a library so tests drive the real window.
add_library(norva_app STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/form1.cpp ${CMAKE_CURRENT_SOURCE_DIR}/form1.h
  ${CMAKE_CURRENT_SOURCE_DIR}/table_view.cpp ${CMAKE_CURRENT_SOURCE_DIR}/table_view.h
  ${CMAKE_CURRENT_SOURCE_DIR}/comled.cpp ${CMAKE_CURRENT_SOURCE_DIR}/comled.h
  ${CMAKE_CURRENT_SOURCE_DIR}/status_bar.cpp ${CMAKE_CURRENT_SOURCE_DIR}/status_bar.h
  ${CMAKE_CURRENT_SOURCE_DIR}/menu_accelerators.cpp ${CMAKE_CURRENT_SOURCE_DIR}/menu_accelerators.h
  ${CMAKE_CURRENT_SOURCE_DIR}/icon.cpp ${CMAKE_CURRENT_SOURCE_DIR}/icon.h
  ${CMAKE_CURRENT_SOURCE_DIR}/mqtt_dialog.cpp ${CMAKE_CURRENT_SOURCE_DIR}/mqtt_dialog.h
  ${CMAKE_CURRENT_SOURCE_DIR}/startup.cpp ${CMAKE_CURRENT_SOURCE_DIR}/startup.h
  ${CMAKE_CURRENT_SOURCE_DIR}/plot_window.cpp ${CMAKE_CURRENT_SOURCE_DIR}/plot_window.h
  ${CMAKE_CURRENT_SOURCE_DIR}/classic_style.cpp ${CMAKE_CURRENT_SOURCE_DIR}/classic_style.h)
target_include_directories(norva_app PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(norva_app PUBLIC norva_counter norva_sharing norva_export norva_about norva_store norva_platform Qt6::Widgets)
# The window « Graphique et statistiques ».
target_link_libraries(norva_app PUBLIC norva_stats Qt6::Charts Qt6::Svg)

add_executable(norva ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(norva PRIVATE norva_app)
if(COMMAND norva_embed_version)
  norva_embed_version(norva ${NORVA_FILE_VERSION})
endif()

install(TARGETS norva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/norva.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/norva.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
