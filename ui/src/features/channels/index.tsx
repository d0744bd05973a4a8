// The channels panel of the dashboard and its add-channel dialog.
export { ChannelsPage, type ChannelsPageProps, type ChannelRecord } from "./ChannelsPage";
export { AddChannelDialog } from "./AddChannelDialog";
export { CHANNEL_TABLE, availableChannels, specForRecord } from "./channelTable";
