export { AboutDialog } from "./AboutDialog";
export { CustomerServiceDialog } from "./CustomerServiceDialog";
