# From the directory login into a room: pv_meeting's windows in this process against a real
# dirserver, the real katopc it starts joining the testbed room server, all on Xvfb.
kato_test_dir(direntrye2e LABEL e2e XVFB
              LIBS pv_meeting_core test_support_qt dirserver_core roomserver_core test_support_links)
