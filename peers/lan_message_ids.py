# The LAN device protocol's message ids and their names in the logs: what the
# LAN side of the simulated device (device_lan.py) and its file sender
# (device_file_sender.py) both speak.

PING, PING_ACK, DOORBELL_RING = 0x0000, 0x0001, 0x0011
F_PING, F_PLAY, F_PLAY_STOP, F_PING_ACK = 0x1004, 0x1007, 0x1008, 0x100E
FILE_TRANS_REQ, FILE_TRANS_STOP_REQ, FILE_TRANS_RSP = 0x1100, 0x1101, 0x1102
RETRANS_FILE_REQ, FILE_TRANS_FINISH_RSP, REFUSE_FILES_TRANS_REQ = 0x1103, 0x1104, 0x1105
NAMES = {
    PING: "ping", PING_ACK: "ping_ack", DOORBELL_RING: "doorbell_ring", F_PING: "f_ping",
    F_PLAY: "f_play", F_PLAY_STOP: "f_play_stop", F_PING_ACK: "f_ping_ack",
    FILE_TRANS_REQ: "file_trans_req", FILE_TRANS_STOP_REQ: "file_trans_stop_req",
    FILE_TRANS_RSP: "file_trans_rsp", RETRANS_FILE_REQ: "retrans_file_req",
    FILE_TRANS_FINISH_RSP: "file_trans_finish_rsp", REFUSE_FILES_TRANS_REQ: "refuse_files_trans_req",
}
