// The deploy screen (route in router/routes.tsx).
export { DeployWizard } from "./DeployWizard";
