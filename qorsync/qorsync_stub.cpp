namespace qorsync {}
